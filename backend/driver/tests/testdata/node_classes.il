# One node record of every class the reader lays out, over a small symbol
# stream: a function, a static, a struct with a nested member, a type record,
# a data item and a label of the stream.
.stream 1
unitdir value=1 w3=20
unitdir value=2 w3=5
unitdir value=5 w3=5
symbol num=1 type=14 sc=9 sflags=0x80000000 name="f"
typerec num=1 type=5 w2=4
linkage sym=1 typerec=1 linkage=4 frames=1
symbol num=2 size=4 type=5 sc=7 sflags=0x80000000 name="s"
symbol num=3 size=12 type=13 sc=7 sflags=0x80000000 name="agg"
member num=4 size=8 agg=3 moff=4 type=13 name="inner"
member num=5 size=4 agg=4 moff=2 type=5 name="leaf"
symbol num=6 type=15 sc=92 owner=1 name="L"
item item=1 size=4 count=1 type=5 value=i32:42
.stream 3
entry sym=1
ret class=1
node op=display class=2 value=7
line class=3 value=1 offset=12
node op=abs class=4 type=5
option value=1 type=113
neg value=3 size=4 type=5
goto label=3
goto label=6 kind=2
jumpind class=8 label=9
branch3 value=1 offset=0 w3=2
node op=subscript class=10 value=4 offset=8 w3=9 aux=5 size=2
dbg55 class=11 b0=1 b4=2 name="blk"
load sym=5 typerec=1 offset=1
load class=13 sym=5 offset=1
node op=load class=14 sym=5 typerec=1 offset=1 w3=-1
const class=18 sym=1
itemaddr sym=1
addrconst sym=1
var sym=5
node op=var class=19 sym=5 w3=-2
calli value=8 count=2 auxbyte=3 type=5
call sym=1 count=1
swap class=25
node op=const class=26 lo16=0x1234 hi8=0xff off8=7
node op=const class=28 lo8=0x80 hi8=2
node op=const class=30 value=1 offset=2 w3=3 aux=4
node op=const class=33 value=-2 offset=-3
dbg57 class=34 value=1 offset=2 text="abc"
dbg58 value=5 offset=6 w3=7 text="xyz"
node op=var class=36 sym=5 offset=1
dbg60 class=38 value=1 offset=2 w1=3 w3=4 text="t38"
dbg60 class=40 value=1 offset=2 w3=3 aux=4 w0=5 size=6
dbg60 class=41 value=1 offset=2 text="t41"
dbg56 b0=9 name="ty"
dbg69 b0=7 b16=-3 b20=0xfffe name="en"
eoi
