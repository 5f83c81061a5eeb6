# int array_sum(const int *a, int n)
.stream 1
typerec num=1 type=5 w2=4
symbol num=1 type=14 sc=9 name="array_sum"
linkage sym=1 typerec=1 linkage=4 frames=1
symbol num=2 size=4 type=4 sc=2 owner=1 sflags=0x80000000 name="a"
symbol num=3 size=4 type=5 sc=2 owner=1 sflags=0x80000000 name="n"
symbol num=4 size=4 type=5 sc=1 owner=1 sflags=0x80000000 name="s"
symbol num=5 size=4 type=5 sc=1 owner=1 sflags=0x80000000 name="i"
.stream 3
option value=3 type=77
entry sym=1
param sym=2
param sym=3
const value=0 type=5 size=4
store sym=4
const value=0 type=5 size=4
store sym=5
goto label=2
label label=1
var sym=4
var sym=2
var sym=5
subscript value=4 type=4 size=4
load typerec=1
add type=5 size=4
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
setresult type=5 size=4
ret
funcstart sym=1
