# int square_plus(int x, int y) { return x * x + y; }
# int iterated_calls(int n): s = square_plus(i, s) & 0xFFFFFF for i < n
.stream 1
typerec num=1 type=5 w2=4
symbol num=1 type=14 sc=9 name="square_plus"
linkage sym=1 typerec=1 linkage=4 frames=1
symbol num=2 size=4 type=5 sc=2 owner=1 sflags=0x80000000 name="x"
symbol num=3 size=4 type=5 sc=2 owner=1 sflags=0x80000000 name="y"
symbol num=10 type=14 sc=9 name="iterated_calls"
linkage sym=10 typerec=1 linkage=4 frames=1
symbol num=11 size=4 type=5 sc=2 owner=10 sflags=0x80000000 name="n"
symbol num=12 size=4 type=5 sc=1 owner=10 sflags=0x80000000 name="s"
symbol num=13 size=4 type=5 sc=1 owner=10 sflags=0x80000000 name="i"
.stream 3
option value=3 type=77
entry sym=1
param sym=2
param sym=3
var sym=2
var sym=2
mul type=5 size=4
var sym=3
add type=5 size=4
setresult type=5 size=4
ret
funcstart sym=1
entry sym=10
param sym=11
const value=0 type=5 size=4
store sym=12
const value=0 type=5 size=4
store sym=13
goto label=2
label label=1
var sym=13
var sym=12
call sym=1 count=2
const value=0xFFFFFF type=5 size=4
and type=5 size=4
store sym=12
var sym=13
addimm value=1 type=5 size=4
store sym=13
label label=2
var sym=13
var sym=11
lt type=5 size=4
jnz label=1
var sym=12
setresult type=5 size=4
ret
funcstart sym=10
