# void matrix_multiply(const int *a, const int *b, int *c, int n)
.stream 1
typerec num=1 type=5 w2=4
typerec num=2 type=16 w2=0
symbol num=1 type=14 sc=9 name="matrix_multiply"
linkage sym=1 typerec=2 linkage=4 frames=1
symbol num=2 size=4 type=4 sc=2 owner=1 sflags=0x80000000 name="a"
symbol num=3 size=4 type=4 sc=2 owner=1 sflags=0x80000000 name="b"
symbol num=4 size=4 type=4 sc=2 owner=1 sflags=0x80000000 name="c"
symbol num=5 size=4 type=5 sc=2 owner=1 sflags=0x80000000 name="n"
symbol num=6 size=4 type=5 sc=1 owner=1 sflags=0x80000000 name="i"
symbol num=7 size=4 type=5 sc=1 owner=1 sflags=0x80000000 name="j"
symbol num=8 size=4 type=5 sc=1 owner=1 sflags=0x80000000 name="k"
symbol num=9 size=4 type=5 sc=1 owner=1 sflags=0x80000000 name="s"
.stream 3
option value=3 type=77
entry sym=1
param sym=2
param sym=3
param sym=4
param sym=5
# for (i = 0; i < n; i++)
const value=0 type=5 size=4
store sym=6
goto label=2
label label=1
# for (j = 0; j < n; j++)
const value=0 type=5 size=4
store sym=7
goto label=4
label label=3
const value=0 type=5 size=4
store sym=9
# for (k = 0; k < n; k++) s += a[i*n+k] * b[k*n+j]
const value=0 type=5 size=4
store sym=8
goto label=6
label label=5
var sym=9
var sym=2
var sym=6
var sym=5
mul type=5 size=4
var sym=8
add type=5 size=4
subscript value=4 type=4 size=4
load typerec=1
var sym=3
var sym=8
var sym=5
mul type=5 size=4
var sym=7
add type=5 size=4
subscript value=4 type=4 size=4
load typerec=1
mul type=5 size=4
add type=5 size=4
store sym=9
var sym=8
addimm value=1 type=5 size=4
store sym=8
label label=6
var sym=8
var sym=5
lt type=5 size=4
jnz label=5
# c[i*n+j] = s
var sym=4
var sym=6
var sym=5
mul type=5 size=4
var sym=7
add type=5 size=4
subscript value=4 type=4 size=4
var sym=9
storeind typerec=1
var sym=7
addimm value=1 type=5 size=4
store sym=7
label label=4
var sym=7
var sym=5
lt type=5 size=4
jnz label=3
var sym=6
addimm value=1 type=5 size=4
store sym=6
label label=2
var sym=6
var sym=5
lt type=5 size=4
jnz label=1
ret
funcstart sym=1
