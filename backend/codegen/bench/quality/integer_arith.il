# int integer_arith(int n)
.stream 1
typerec num=1 type=5 w2=4
symbol num=1 type=14 sc=9 name="integer_arith"
linkage sym=1 typerec=1 linkage=4 frames=1
symbol num=2 size=4 type=5 sc=2 owner=1 sflags=0x80000000 name="n"
symbol num=3 size=4 type=6 sc=1 owner=1 sflags=0x80000000 name="x"
symbol num=4 size=4 type=5 sc=1 owner=1 sflags=0x80000000 name="s"
symbol num=5 size=4 type=5 sc=1 owner=1 sflags=0x80000000 name="i"
symbol num=6 size=4 type=5 sc=1 owner=1 sflags=0x80000000 name="v"
.stream 3
option value=3 type=77
entry sym=1
param sym=2
const value=12345 type=6 size=4
store sym=3
const value=0 type=5 size=4
store sym=4
const value=1 type=5 size=4
store sym=5
goto label=2
label label=1
# x = x * 1103515245u + 12345u
var sym=3
const value=1103515245 type=6 size=4
mul type=6 size=4
const value=12345 type=6 size=4
add type=6 size=4
store sym=3
# v = (int)(x >> 8)
var sym=3
const value=8 type=5 size=4
shr type=6 size=4
conv type=5 size=4
store sym=6
# s += v / 7 - v % 13 + (v << 2) / (i + 3)
var sym=4
var sym=6
const value=7 type=5 size=4
div type=5 size=4
var sym=6
const value=13 type=5 size=4
rem type=5 size=4
sub type=5 size=4
var sym=6
const value=2 type=5 size=4
shl type=5 size=4
var sym=5
addimm value=3 type=5 size=4
div type=5 size=4
add type=5 size=4
add type=5 size=4
store sym=4
# s ^= s >> 5
var sym=4
var sym=4
const value=5 type=5 size=4
sar type=5 size=4
xor type=5 size=4
store sym=4
var sym=5
addimm value=1 type=5 size=4
store sym=5
label label=2
var sym=5
var sym=2
le type=5 size=4
jnz label=1
var sym=4
setresult type=5 size=4
ret
funcstart sym=1
