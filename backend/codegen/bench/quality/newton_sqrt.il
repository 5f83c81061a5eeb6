# double newton_sqrt(double a, int steps)
.stream 1
typerec num=1 type=11 w2=8
typerec num=2 type=5 w2=4
item item=1 size=8 count=1 type=11 value=f64:1.0
item item=2 size=8 count=1 type=11 value=f64:0.5
symbol num=1 type=14 sc=9 name="newton_sqrt"
linkage sym=1 typerec=1 linkage=4 frames=1
symbol num=2 size=8 type=11 sc=2 owner=1 sflags=0x80000000 name="a"
symbol num=3 size=4 type=5 sc=2 owner=1 sflags=0x80000000 name="steps"
symbol num=4 size=8 type=11 sc=1 owner=1 sflags=0x80000000 name="x"
symbol num=5 size=4 type=5 sc=1 owner=1 sflags=0x80000000 name="i"
.stream 3
option value=3 type=77
entry sym=1
param sym=2
param sym=3
# x = a > 1 ? a : 1
var sym=2
const class=18 sym=1
gt type=5 size=4
jz label=3
var sym=2
store sym=4
goto label=4
label label=3
const class=18 sym=1
store sym=4
label label=4
const value=0 type=5 size=4
store sym=5
goto label=2
label label=1
# x = (x + a / x) * 0.5
var sym=4
var sym=2
var sym=4
div
add
const class=18 sym=2
mul
store sym=4
var sym=5
addimm value=1 type=5 size=4
store sym=5
label label=2
var sym=5
var sym=3
lt type=5 size=4
jnz label=1
var sym=4
setresult type=11 size=8
ret
funcstart sym=1
