# double polynomial(const double *c, int degree, double x), by Horner's rule
.stream 1
typerec num=1 type=11 w2=8
typerec num=2 type=5 w2=4
symbol num=1 type=14 sc=9 name="polynomial"
linkage sym=1 typerec=1 linkage=4 frames=1
symbol num=2 size=4 type=4 sc=2 owner=1 sflags=0x80000000 name="c"
symbol num=3 size=4 type=5 sc=2 owner=1 sflags=0x80000000 name="degree"
symbol num=4 size=8 type=11 sc=2 owner=1 sflags=0x80000000 name="x"
symbol num=5 size=8 type=11 sc=1 owner=1 sflags=0x80000000 name="r"
symbol num=6 size=4 type=5 sc=1 owner=1 sflags=0x80000000 name="i"
.stream 3
option value=3 type=77
entry sym=1
param sym=2
param sym=3
param sym=4
var sym=2
var sym=3
subscript value=8 type=4 size=4
load typerec=1
store sym=5
var sym=3
addimm value=-1 type=5 size=4
store sym=6
goto label=2
label label=1
var sym=5
var sym=4
mul
var sym=2
var sym=6
subscript value=8 type=4 size=4
load typerec=1
add
store sym=5
var sym=6
addimm value=-1 type=5 size=4
store sym=6
label label=2
var sym=6
const value=0 type=5 size=4
ge type=5 size=4
jnz label=1
var sym=5
setresult type=11 size=8
ret
funcstart sym=1
