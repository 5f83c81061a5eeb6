#!/usr/bin/env python3
# The unhinted advances of code page 850 characters 0 to 255 in a font file at an em
# of EM pels, as fontTools reads the file's glyph metrics: one number a line,
# the advance width scaled to the em and rounded half up; 0 for a control
# character or one that neither the face nor FALLBACK has.
#   usage: dejavu_advances.py FONT FALLBACK EM
import sys
from fractions import Fraction
from math import floor

from fontTools.ttLib import TTFont


def advance(font, code, em):
    name = font.getBestCmap().get(code)
    if name is None:
        return None
    width = font["hmtx"][name][0]
    return floor(Fraction(width * em, font["head"].unitsPerEm) + Fraction(1, 2))


def main():
    face, fallback, em = TTFont(sys.argv[1]), TTFont(sys.argv[2]), int(sys.argv[3])
    for byte in range(256):
        code = ord(bytes([byte]).decode("cp850"))
        width = 0
        if code >= 0x20 and code != 0x7F:
            width = advance(face, code, em)
            if width is None:
                width = advance(fallback, code, em) or 0
        print(width)


if __name__ == "__main__":
    main()
