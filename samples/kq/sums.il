.stream 1
options flags=0 s99=101 s77=4
name index=0 text="sums.c"
symbol num=1 type=14 sc=9 name="scale"
typerec num=1 type=5 w2=4
linkage sym=1 typerec=1 linkage=4 frames=1
symbol num=2 size=4 type=5 sc=4 sflags=0x80000000 name="total"
init esize=4 sym=2 etype=5 value=i32:0
symbol num=3 size=4 type=5 sc=4 sflags=0x80000000 name="last"
symbol num=4 size=4 type=5 sc=2 owner=1 sflags=0x80000000 name="a"
symbol num=5 size=4 type=5 sc=2 owner=1 sflags=0x80000000 name="b"
.stream 3
entry sym=1
param sym=4
param sym=5
var sym=4
var sym=5
add
const value=3 type=5 size=4
mul
store sym=2
var sym=4
store sym=3
ret
funcstart sym=1
eoi
