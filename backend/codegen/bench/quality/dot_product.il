# double dot_product(const double *a, const double *b, int n)
.stream 1
typerec num=1 type=11 w2=8
typerec num=2 type=5 w2=4
item item=1 size=8 count=1 type=11 value=f64:0.0
symbol num=1 type=14 sc=9 name="dot_product"
linkage sym=1 typerec=1 linkage=4 frames=1
symbol num=2 size=4 type=4 sc=2 owner=1 sflags=0x80000000 name="a"
symbol num=3 size=4 type=4 sc=2 owner=1 sflags=0x80000000 name="b"
symbol num=4 size=4 type=5 sc=2 owner=1 sflags=0x80000000 name="n"
symbol num=5 size=8 type=11 sc=1 owner=1 sflags=0x80000000 name="s"
symbol num=6 size=4 type=5 sc=1 owner=1 sflags=0x80000000 name="i"
.stream 3
option value=3 type=77
entry sym=1
param sym=2
param sym=3
param sym=4
const class=18 sym=1
store sym=5
const value=0 type=5 size=4
store sym=6
goto label=2
label label=1
var sym=5
var sym=2
var sym=6
subscript value=8 type=4 size=4
load typerec=1
var sym=3
var sym=6
subscript value=8 type=4 size=4
load typerec=1
mul
add
store sym=5
var sym=6
addimm value=1 type=5 size=4
store sym=6
label label=2
var sym=6
var sym=4
lt type=5 size=4
jnz label=1
var sym=5
setresult type=11 size=8
ret
funcstart sym=1
