"""The fields of 386/387 instructions: where each instruction of a code
image ends and where its displacement, immediate, relative-target and far
pointer fields lie, written from the processor's opcode maps (one-byte map,
the 0F map, the ModRM and SIB forms of 16- and 32-bit addressing).

    fields(code, at, use32) -> (length, [(start, size, kind), ...])

`start` is an offset in `code`; `kind` is "disp", "imm", "rel", "moffs" or
"ptr" (a far pointer, offset then selector). An opcode outside the maps raises
FieldError.
"""


class FieldError(Exception):
    pass


PREFIXES = {0x26, 0x2E, 0x36, 0x3E, 0x64, 0x65, 0x66, 0x67, 0xF0, 0xF2, 0xF3}

# One-byte map: opcode -> (ModRM follows, immediate). Immediates: "b" one
# byte, "w" two, "z" the operand size, "bz"/"zz" per ModRM reg (F6/F7: only
# TEST, reg 0 and 1, has one), "wb" ENTER's word and byte, "rb" and "rz"
# relative targets, "p" a far pointer, "m" a memory offset of the address
# size.
ONE = {}


def _rows(opcodes, modrm, imm=""):
    for op in opcodes:
        ONE[op] = (modrm, imm)


for base in range(0x00, 0x40, 8):
    _rows(range(base, base + 4), True)
    _rows([base + 4], False, "b")
    _rows([base + 5], False, "z")
_rows([0x06, 0x07, 0x0E, 0x16, 0x17, 0x1E, 0x1F, 0x27, 0x2F, 0x37, 0x3F], False)
_rows(range(0x40, 0x62), False)
_rows([0x62, 0x63], True)
_rows([0x68], False, "z")
_rows([0x69], True, "z")
_rows([0x6A], False, "b")
_rows([0x6B], True, "b")
_rows(range(0x6C, 0x70), False)
_rows(range(0x70, 0x80), False, "rb")
_rows([0x80, 0x82, 0x83], True, "b")
_rows([0x81], True, "z")
_rows(range(0x84, 0x90), True)
_rows(range(0x90, 0x9A), False)
_rows([0x9A], False, "p")
_rows(range(0x9B, 0xA0), False)
_rows(range(0xA0, 0xA4), False, "m")
_rows(range(0xA4, 0xA8), False)
_rows([0xA8], False, "b")
_rows([0xA9], False, "z")
_rows(range(0xAA, 0xB0), False)
_rows(range(0xB0, 0xB8), False, "b")
_rows(range(0xB8, 0xC0), False, "z")
_rows([0xC0, 0xC1, 0xC6], True, "b")
_rows([0xC2, 0xCA], False, "w")
_rows([0xC3, 0xC9, 0xCB, 0xCC, 0xCE, 0xCF], False)
_rows([0xC4, 0xC5], True)
_rows([0xC7], True, "z")
_rows([0xC8], False, "wb")
_rows([0xCD, 0xD4, 0xD5], False, "b")
_rows(range(0xD0, 0xD4), True)
_rows([0xD6, 0xD7], False)
_rows(range(0xD8, 0xE0), True)
_rows(range(0xE0, 0xE4), False, "rb")
_rows(range(0xE4, 0xE8), False, "b")
_rows([0xE8, 0xE9], False, "rz")
_rows([0xEA], False, "p")
_rows([0xEB], False, "rb")
_rows(range(0xEC, 0xF0), False)
_rows([0xF1, 0xF4, 0xF5], False)
_rows([0xF6], True, "bz")
_rows([0xF7], True, "zz")
_rows(range(0xF8, 0xFE), False)
_rows([0xFE, 0xFF], True)

# The 0F map, the rows a 386/387 program (and a later processor's common
# additions) may hold.
TWO = {}
for op in (0x00, 0x01, 0x02, 0x03, 0x20, 0x21, 0x22, 0x23, 0xA3, 0xA5, 0xAB, 0xAD, 0xAF, 0xB0, 0xB1, 0xB2,
           0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xBB, 0xBC, 0xBD, 0xBE, 0xBF, 0xC0, 0xC1):
    TWO[op] = (True, "")
for op in list(range(0x40, 0x50)) + list(range(0x90, 0xA0)):
    TWO[op] = (True, "")
for op in (0x06, 0x08, 0x09, 0x0B, 0x31, 0xA0, 0xA1, 0xA2, 0xA8, 0xA9) + tuple(range(0xC8, 0xD0)):
    TWO[op] = (False, "")
for op in (0xA4, 0xAC, 0xBA):
    TWO[op] = (True, "b")
for op in range(0x80, 0x90):
    TWO[op] = (False, "rz")


def _modrm(code, at, adsize, out):
    """The ModRM byte at `at` (with SIB and displacement): returns the offset
    after them and its reg field; appends the displacement field."""
    if at >= len(code):
        raise FieldError(f"offset {at}: the instruction runs past the code")
    modrm = code[at]
    mod, reg, rm = modrm >> 6, (modrm >> 3) & 7, modrm & 7
    at += 1
    disp = 0
    if mod == 3:
        return at, reg
    if adsize == 4:
        if rm == 4:
            if at >= len(code):
                raise FieldError(f"offset {at}: the instruction runs past the code")
            base = code[at] & 7
            at += 1
            if mod == 0 and base == 5:
                disp = 4
        elif mod == 0 and rm == 5:
            disp = 4
        if mod == 1:
            disp = 1
        elif mod == 2:
            disp = 4
    else:
        if mod == 0 and rm == 6:
            disp = 2
        elif mod == 1:
            disp = 1
        elif mod == 2:
            disp = 2
    if disp:
        out.append((at, disp, "disp"))
    return at + disp, reg


def fields(code, at, use32):
    """Length and fields of the instruction at `at`."""
    start = at
    opsize = adsize = 4 if use32 else 2
    while at < len(code) and code[at] in PREFIXES:
        if code[at] == 0x66:
            opsize = 6 - opsize
        elif code[at] == 0x67:
            adsize = 6 - adsize
        at += 1
        if at - start > 14:
            raise FieldError(f"offset {start}: more than 14 prefix bytes")
    if at >= len(code):
        raise FieldError(f"offset {start}: the instruction runs past the code")
    op = code[at]
    at += 1
    if op == 0x0F:
        if at >= len(code):
            raise FieldError(f"offset {start}: the instruction runs past the code")
        second = code[at]
        at += 1
        if second not in TWO:
            raise FieldError(f"offset {start}: opcode 0F {second:02X} is not in the map")
        modrm, imm = TWO[second]
    else:
        if op not in ONE:
            raise FieldError(f"offset {start}: opcode {op:02X} is not in the map")
        modrm, imm = ONE[op]
    out = []
    reg = None
    if modrm:
        at, reg = _modrm(code, at, adsize, out)
    sizes = {"b": [1], "w": [2], "z": [opsize], "wb": [2, 1], "rb": [1], "rz": [opsize],
             "p": [opsize + 2], "m": [adsize], "bz": [1] if reg in (0, 1) else [],
             "zz": [opsize] if reg in (0, 1) else [], "": []}[imm]
    kind = {"r": "rel", "p": "ptr", "m": "moffs"}.get(imm[:1], "imm")
    for size in sizes:
        out.append((at, size, kind))
        at += size
    if at > len(code):
        raise FieldError(f"offset {start}: the instruction runs past the code")
    return at - start, out
