# int fib(int n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }
.stream 1
typerec num=1 type=5 w2=4
symbol num=1 type=14 sc=9 name="fib"
linkage sym=1 typerec=1 linkage=4 frames=1
symbol num=2 size=4 type=5 sc=2 owner=1 sflags=0x80000000 name="n"
.stream 3
option value=3 type=77
entry sym=1
param sym=2
var sym=2
const value=2 type=5 size=4
lt type=5 size=4
jz label=1
var sym=2
setresult type=5 size=4
goto label=2
label label=1
var sym=2
const value=1 type=5 size=4
sub type=5 size=4
call sym=1 count=1
var sym=2
const value=2 type=5 size=4
sub type=5 size=4
call sym=1 count=1
add type=5 size=4
setresult type=5 size=4
label label=2
ret
funcstart sym=1
