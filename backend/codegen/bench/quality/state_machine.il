# int state_machine(const unsigned char *s): words, numbers and mixed
# tokens of a text, by a switch over the state.
.stream 1
typerec num=1 type=5 w2=4
typerec num=2 type=6 w2=1
symbol num=1 type=14 sc=9 name="state_machine"
linkage sym=1 typerec=1 linkage=4 frames=1
symbol num=2 size=4 type=4 sc=2 owner=1 sflags=0x80000000 name="s"
symbol num=3 size=4 type=5 sc=1 owner=1 sflags=0x80000000 name="state"
symbol num=4 size=4 type=5 sc=1 owner=1 sflags=0x80000000 name="score"
symbol num=5 size=4 type=5 sc=1 owner=1 sflags=0x80000000 name="c"
.stream 3
option value=3 type=77
entry sym=1
param sym=2
const value=0 type=5 size=4
store sym=3
const value=0 type=5 size=4
store sym=4
goto label=2
label label=1
var sym=2
load typerec=2
conv type=5 size=4
store sym=5
var sym=3
switch
case type=2 value=0
# if (c >= 'a' && c <= 'z') { state = 1; score += 1; }
var sym=5
const value=97 type=5 size=4
ge type=5 size=4
jz label=10
var sym=5
const value=122 type=5 size=4
le type=5 size=4
jz label=10
const value=1 type=5 size=4
store sym=3
var sym=4
addimm value=1 type=5 size=4
store sym=4
goto label=11
label label=10
# else if (c >= '0' && c <= '9') { state = 2; score += 100; }
var sym=5
const value=48 type=5 size=4
ge type=5 size=4
jz label=11
var sym=5
const value=57 type=5 size=4
le type=5 size=4
jz label=11
const value=2 type=5 size=4
store sym=3
var sym=4
addimm value=100 type=5 size=4
store sym=4
label label=11
leave class=1
case type=2 value=1
# if (c == ' ') state = 0; else if (c >= '0' && c <= '9') state = 3;
var sym=5
const value=32 type=5 size=4
eq type=5 size=4
jz label=20
const value=0 type=5 size=4
store sym=3
goto label=21
label label=20
var sym=5
const value=48 type=5 size=4
ge type=5 size=4
jz label=21
var sym=5
const value=57 type=5 size=4
le type=5 size=4
jz label=21
const value=3 type=5 size=4
store sym=3
label label=21
leave class=1
case type=2 value=2
# if (c == ' ') state = 0; else if (c < '0' || c > '9') state = 3;
var sym=5
const value=32 type=5 size=4
eq type=5 size=4
jz label=30
const value=0 type=5 size=4
store sym=3
goto label=31
label label=30
var sym=5
const value=48 type=5 size=4
lt type=5 size=4
jnz label=32
var sym=5
const value=57 type=5 size=4
gt type=5 size=4
jz label=31
label label=32
const value=3 type=5 size=4
store sym=3
label label=31
leave class=1
case type=1
# if (c == ' ') { state = 0; score += 10000; }
var sym=5
const value=32 type=5 size=4
eq type=5 size=4
jz label=40
const value=0 type=5 size=4
store sym=3
var sym=4
addimm value=10000 type=5 size=4
store sym=4
label label=40
endswitch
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
