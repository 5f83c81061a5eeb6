# int string_scan(const unsigned char *s, int ch)
.stream 1
typerec num=1 type=5 w2=4
typerec num=2 type=6 w2=1
symbol num=1 type=14 sc=9 name="string_scan"
linkage sym=1 typerec=1 linkage=4 frames=1
symbol num=2 size=4 type=4 sc=2 owner=1 sflags=0x80000000 name="s"
symbol num=3 size=4 type=5 sc=2 owner=1 sflags=0x80000000 name="ch"
symbol num=4 size=4 type=5 sc=1 owner=1 sflags=0x80000000 name="n"
.stream 3
option value=3 type=77
entry sym=1
param sym=2
param sym=3
const value=0 type=5 size=4
store sym=4
goto label=2
label label=1
# if (*s == ch) n++
var sym=2
load typerec=2
conv type=5 size=4
var sym=3
eq type=5 size=4
jz label=3
var sym=4
addimm value=1 type=5 size=4
store sym=4
label label=3
var sym=2
addimm value=1 type=4 size=4
store sym=2
label label=2
var sym=2
load typerec=2
jnz label=1
var sym=4
setresult type=5 size=4
ret
funcstart sym=1
