# int bit_fields(struct fields *f, int n)
# struct fields { unsigned mode : 3; unsigned count : 9; unsigned level : 12; unsigned flag : 1; }
# A member's size holds the bit position in the low half and the width in
# the high half; the position counts from the byte at the member offset.
.stream 1
typerec num=1 type=5 w2=4
symbol num=1 type=14 sc=9 name="bit_fields"
linkage sym=1 typerec=1 linkage=4 frames=1
symbol num=2 size=4 type=4 sc=2 owner=1 sflags=0x80000000 name="f"
symbol num=3 size=4 type=5 sc=2 owner=1 sflags=0x80000000 name="n"
symbol num=4 size=4 type=5 sc=1 owner=1 sflags=0x80000000 name="i"
symbol num=5 size=4 type=13 name="fields"
member num=6 size=0x30000 agg=5 moff=0 type=8 name="mode"
member num=7 size=0x90003 agg=5 moff=0 type=8 name="count"
member num=8 size=0xC0004 agg=5 moff=1 type=8 name="level"
member num=9 size=0x10000 agg=5 moff=3 type=8 name="flag"
.stream 3
option value=3 type=77
entry sym=1
param sym=2
param sym=3
const value=0 type=5 size=4
store sym=4
goto label=2
label label=1
# f->mode = i
var sym=2
var sym=4
storeind sym=6
# f->count += 3
var sym=2
var sym=2
load sym=7
conv type=6 size=4
addimm value=3 type=6 size=4
storeind sym=7
# f->level ^= i * 5
var sym=2
var sym=2
load sym=8
conv type=6 size=4
var sym=4
const value=5 type=5 size=4
mul type=5 size=4
xor type=6 size=4
storeind sym=8
# f->flag = f->count > 200
var sym=2
var sym=2
load sym=7
conv type=5 size=4
const value=200 type=5 size=4
gt type=5 size=4
storeind sym=9
var sym=4
addimm value=1 type=5 size=4
store sym=4
label label=2
var sym=4
var sym=3
lt type=5 size=4
jnz label=1
# return f->mode + f->count + f->level + f->flag
var sym=2
load sym=6
conv type=5 size=4
var sym=2
load sym=7
conv type=5 size=4
add type=5 size=4
var sym=2
load sym=8
conv type=5 size=4
add type=5 size=4
var sym=2
load sym=9
conv type=5 size=4
add type=5 size=4
setresult type=5 size=4
ret
funcstart sym=1
