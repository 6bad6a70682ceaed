#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Small .kvo files where a scanner most easily parts from kvo's token rules.

    gen_edge_cases.py [--seed 1] [--random 200] DIR

Writes DIR/edge-NNN.kvo: first one file per hand-picked text below (each a
whole file, since the end of the text decides the end token, unterminated
strings and comments), then --random files of random fragments glued with
random gaps or none.  check.sh compares kvo and every peer on each file.
Same arguments -> same bytes.
"""
import argparse
import os
import random

# Whole texts: ends of the text, and each rule at its edges.
TEXTS = [
    b"", b" ", b"x", b"x ", b"x\n", b"\n\n", b"1", b"1 ", b"/", b"x/", b"//", b"// c", b"// c\n",
    b"/*", b"/* c", b"/* c *", b"/* c */", b"/* c */ ", b"/**/", b"/*/", b"/***/x", b"a/**/b",
    b"/* a *//x", b"/* a /* b */ c */", b"a//b\nc", b"a/b", b"/=", b"/ /",
    b'"', b'"abc', b'"abc\\', b'"abc\\"', b'"a\\"b"', b'"a\\\\"b', b'"\n"', b'"\\\n"', b'""""',
    b"0", b"0;", b"0)", b"0_", b"0 + 1", b"0x", b"0x1F", b"0xg", b"0x1e+5", b"0x1.8", b"0x.", b"0X1",
    b"0b", b"0b102", b"0b1.1", b"0b.1.1", b"0B1", b"017", b"0178", b"08", b"09.9", b"0e5", b"017e3",
    b"017.5.3", b"0.", b"0.5", b"0.5e+3", b"0..", b"0.e", b"00", b"0$", b"1.", b"1..", b"1.2.3",
    b"1e", b"1e+", b"1e-", b"1ex", b"1e5.5", b"1E+5", b"1.e3", b"123abc", b"9$", b"1_000",
    b"if", b"iffy", b"if2", b"if_", b"if$", b"If", b"throws", b"throw", b"throws_", b"donew",
    b"do new", b"int", b"static", b"$", b"_", b"$a_1",
    b"->", b"-->", b"::", b":::", b"a::b", b"<<=", b">>=", b"**", b"&&&", b"|||", b"===", b"!==",
    b"+++", b"---", b"-=>", b"?", b"@", b"#", b"'", b"\\", b"`",
    b"\x00", b"a\x00b", b"\x0b", b"\x0c", b"\x7f", b"\x01\x1f",
    "é".encode(), "€".encode(), "😀".encode(), b"\xc0\x80", b"\xc1\xbf", b"\xc2", b"\xc2\x7f",
    b"\xe0\x80\x80", b"\xe0\xa0\x80", b"\xed\xa0\x80", b"\xed\x9f\xbf", b"\xe2\x82", b"\xe2\x82x",
    b"\xf0\x8f\xbf\xbf", b"\xf0\x90\x80\x80", b"\xf4\x90\x80\x80", b"\xf4\x8f\xbf\xbf", b"\xf5\x80",
    b"\xff", b"\x80\x80", b"\xef\xbb\xbfx",
    b"\r\n\t\x08 x", b"1 + 2 * (3 - 4);\n",
]

# Fragments for the random files: tokens and near-tokens of every rule.
FRAGMENTS = [t for t in TEXTS if t] + [
    b"class", b"interface", b"implements", b"protected", b"finally", b"null", b"true", b"new",
    b"value", b"newValue", b"x1", b"[", b"]", b"{", b"}", b"(", b")", b";", b",", b".", b":",
    b"==", b"!=", b"<=", b">=", b"||", b"++", b"<<", b">>", b"+=", b"*=", b"%=", b"&=", b"|=",
    b"^=", b"+", b"-", b"*", b"%", b"<", b">", b"^", b"!", b"~", b"&", b"|", b"=",
    b"e", b"E", b"x", b"b", b"0", b"1", b"7", b"8", b"9", b"f", b"F", b"*/", b"\\\"", b"\\\\",
]
GAPS = [b"", b"", b"", b" ", b"\n", b"\t", b"\r\n", b"\x08", b"// g\n", b"/* g */", b"/**/"]


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--seed", default="1")
    ap.add_argument("--random", type=int, default=200, help="number of random files")
    ap.add_argument("dir")
    a = ap.parse_args()
    os.makedirs(a.dir, exist_ok=True)
    rnd = random.Random("edge:%s" % a.seed)
    files = list(TEXTS)
    for _ in range(a.random):
        parts = []
        for _ in range(rnd.randrange(1, 40)):
            parts.append(rnd.choice(FRAGMENTS))
            parts.append(rnd.choice(GAPS))
        if rnd.random() < 0.5:
            parts.pop()  # ends on a fragment: no end token unless the fragment is a gap
        files.append(b"".join(parts))
    for i, data in enumerate(files):
        with open(os.path.join(a.dir, "edge-%03d.kvo" % i), "wb") as w:
            w.write(data)


if __name__ == "__main__":
    main()
