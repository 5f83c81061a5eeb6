# One record of every declaration class and every unit-record sub-kind.
.stream 1
options flags=0x1 s99=101 s77=4
unittext kind=2 text="modname"
unittext kind=4 text="LIBA"
unittext kind=3 text="ignored"
unitvalue kind=0 value=11
unitvalue kind=5 value=55
unitdir value=15 w3=1
unitdir value=16 w3=1
unitdir value=17 w3=40
symattr kind=4 num=1 value=7 text="USERSEG"
symattr kind=5 num=1 text="CODESEG"
symattr kind=6 num=1 text="first header"
symattr kind=6 num=0 text="second header"
symattr kind=3 num=9 value=10
symbol num=1 size=0 type=14 sc=9 sflags=0x80000000 name="main"
typerec num=1 link1=2 type=5 w1=1 w2=4 v1=3 v2=4 w3=5 align=2
linkage sym=1 typerec=1 value=9 linkage=7 frames=1 callinfo=3
symbol num=2 size=4 type=5 sc=7 sflags=0x80000000 name="st"
symbol num=3 size=8 type=13 sc=4 sflags=0x80000000 name="pub"
member num=4 size=4 agg=3 moff=4 value=6 type=5 name="m"
symattr kind=2 num=1 value=3
symattr kind=8 num=2 value=0x1234
symattr kind=9 num=3 text="attached"
symattr kind=10 num=1 value=2
pairs kind=4 sym=1 w1=7 w2=8
symname sym=2 text="renamed"
wordlist op=86 num=1 words=2,3
wordlist op=87 num=2 words=10,20,30
init esize=4 sym=2 etype=5 value=i32:-1
wholeinit sym=3 value=hex:0102030405060708
item item=1 size=4 count=1 type=5 value=i32:300
shortitem item=2 type=6 value=0xffff
item item=3 size=4 count=3 type=13 literal=1 value="ab\0\0"
name index=1 text="nm"
.stream 2
symbol num=5 size=4 type=5 sc=1 owner=1 sflags=0x80000000 name="local"
.stream 3
eoi
