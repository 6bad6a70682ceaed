#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Deterministic generator of large .kvo source files: the one corpus generator of
bench/, for the whole-program timing (run.sh), the token-count check (check.sh)
and the Google Benchmark binary (run.sh --micro) alike.

    gen_corpus.py --size-mb 16 [--variant code|dense|idents] [--seed 1]
                  [--eol lf|crlf|mixed] -o DIR/source.kvo
    (--size-bytes N instead of --size-mb for an exact byte count; 1 MB = 2^20 bytes)

Same arguments -> same bytes (random.Random(seed), no other input).  The file
is exactly the requested size.  Every file starts with the line
    1 + 2 * (3 - 4);
so the project's parse-and-print of the first expression is tiny.

Variants
  code    class-based C-like code: classes/interfaces/enums, fields, methods,
          if/else, while, do-while, for, switch, try/catch/finally, returns,
          assignments, arithmetic, comparisons, calls, a->b, A::b, new, string
          literals with escapes (and some UTF-8 inside strings and comments),
          numbers in all bases (0x1F 0b101 017 3.14 1e-5 0 0.5 6.02E+23),
          line, block and doc comments, identifiers that contain keywords
          (format, doThing, newValue, iffy, classify, ...), the parser-only
          words int/void/static/double as identifiers, a rare '?', '@' or '#'
          (tokens of kind "unknown"), mixed indentation (4 spaces, 2 spaces,
          tabs, tabs+spaces).  --eol mixed (the default for code) writes one
          module in four with CRLF line ends, the rest with LF.
  dense   operators, numbers and parentheses only, mostly without spaces:
          many 1-4 byte tokens.
  idents  long identifiers (16-64 chars) and long string literals.
"""
import argparse
import os
import random
import sys

HEAD = "1 + 2 * (3 - 4);\n"

WORDS = ["value", "count", "index", "total", "buffer", "node", "item", "result", "data",
         "list", "map", "key", "size", "length", "offset", "name", "owner", "state", "flag",
         "limit", "rate", "score", "token", "parser", "reader", "writer", "stream", "cache",
         "queue", "entry", "record", "amount", "balance", "price", "width", "height", "depth",
         "left", "right", "parent", "child", "first", "last", "next", "prev", "head", "tail",
         "source", "target", "input", "output", "error", "status", "mode", "level", "range"]
# identifiers that start with or contain keywords and parser-only type words
KWISH = ["format", "doThing", "newValue", "iffy", "classify", "returnCode", "forEach",
         "whileTrue", "elsewhere", "tryLock", "catchAll", "throwsAway", "casePath",
         "defaultValue", "breakEven", "continueFlag", "nullable", "trueCount", "falsePositive",
         "enumerate", "interfaceId", "extendsFrom", "implementsList", "publicKey",
         "privateData", "protectedMode", "finallyDone", "assertOk", "switchCase", "double",
         "float", "int", "void", "static", "string", "char", "bool", "done", "do_", "if_",
         "for2", "new$", "_new", "$tmp", "newer", "tryAgain", "elseIf", "dotry", "ifelse"]
TYPES = ["int", "double", "float", "bool", "string", "char", "long", "Object", "List",
         "Map", "Vector", "Buffer", "Node"]
VERBS = ["get", "set", "compute", "update", "load", "store", "find", "make", "build",
         "check", "parse", "apply", "reset", "merge", "split", "push", "pop", "send", "read"]
CAPS = ["Account", "Buffer", "Parser", "Node", "Tree", "Matrix", "Vector", "Stream",
        "Handler", "Manager", "Service", "Record", "Entity", "Widget", "Engine", "Cache",
        "Index", "Table", "Queue", "Graph", "Token", "Reader", "Writer", "Client", "Server"]
EXC = ["InvalidAmount", "IOError", "ParseError", "RangeError", "StateError", "Timeout"]
TEXT = ["Hello, world", "amount must be > 0", "file not found", "ok", "", "value=",
        "path\\\\to\\\\file", "say \\\"hi\\\"", "line one\\nline two", "tab\\there",
        "50% done", "a/b/c", "x == y", "caf\u00e9 na\u00efve", "\u00fcber", "\u20ac 100",
        "{braces} [brackets] (parens)", "unicode \u2713 check", "// not a comment",
        "/* not a comment */", "quote \\\" inside", "back\\\\slash", "null", "if while for"]
COMMENTS = ["TODO: handle the empty case", "see issue 42", "fast path", "keep in sync with Parser",
            "NOTE: offsets are byte offsets", "caf\u00e9 \u2014 r\u00e9sum\u00e9 (UTF-8 in comments)",
            "x = y / z; // nested-looking", "this is /* not */ nested", "FIXME", "returns -1 on error",
            "loop invariant: i <= n", "** stars ** and // slashes", "0x1F is 31"]
BLOCK_COMMENTS = [c for c in COMMENTS if "*/" not in c]


class Code:
    def __init__(self, rnd):
        self.r = rnd
        self.ind = "    "
        self.mixed = False

    # ---- names -------------------------------------------------------------
    def ident(self):
        r = self.r.random()
        if r < 0.22:
            return self.r.choice(KWISH)
        if r < 0.55:
            return self.r.choice(WORDS)
        if r < 0.80:
            return self.r.choice(WORDS) + self.r.choice(CAPS)
        if r < 0.90:
            return self.r.choice(["i", "j", "k", "n", "x", "y", "p", "q", "_a", "$b"])
        return self.r.choice(WORDS) + "_" + str(self.r.randrange(100))

    def method_name(self):
        if self.r.random() < 0.15:
            return self.r.choice(KWISH)
        return self.r.choice(VERBS) + self.r.choice(CAPS)

    def cls_name(self):
        return self.r.choice(CAPS) + self.r.choice(CAPS) + str(self.r.randrange(1000))

    # ---- literals ----------------------------------------------------------
    def number(self):
        r = self.r.random()
        rr = self.r
        if r < 0.30: return str(rr.randrange(10))
        if r < 0.45: return str(rr.randrange(10, 100000))
        if r < 0.55: return "0"
        if r < 0.63: return "0x" + "%X" % rr.randrange(1, 1 << 16) if rr.random() < 0.5 else "0x" + "%x" % rr.randrange(1, 1 << 32)
        if r < 0.69: return "0b" + bin(rr.randrange(1, 256))[2:]
        if r < 0.75: return "0" + oct(rr.randrange(1, 4096))[2:]
        if r < 0.87: return "%d.%d" % (rr.randrange(100), rr.randrange(1000))
        if r < 0.93: return "%de-%d" % (rr.randrange(1, 10), rr.randrange(1, 12))
        if r < 0.97: return "%d.%02dE+%d" % (rr.randrange(1, 10), rr.randrange(100), rr.randrange(1, 30))
        return "0.%d" % rr.randrange(1, 1000)

    def string(self):
        return '"' + self.r.choice(TEXT) + '"'

    # ---- expressions -------------------------------------------------------
    def primary(self, d):
        r = self.r.random()
        if r < 0.34: return self.ident()
        if r < 0.56: return self.number()
        if r < 0.62: return self.string()
        if r < 0.66: return self.r.choice(["true", "false", "null", "this"])
        if d > 2: return self.ident()
        if r < 0.76: return self.call(d)
        if r < 0.81: return self.ident() + "[" + self.expr(d + 1) + "]"
        if r < 0.85: return self.ident() + "." + self.ident()
        if r < 0.87: return self.ident() + "->" + self.ident()
        if r < 0.89: return self.r.choice(CAPS) + "::" + self.ident()
        if r < 0.92: return "new " + self.r.choice(CAPS) + "(" + self.args(d + 1) + ")"
        if r < 0.97: return "(" + self.expr(d + 1) + ")"
        return self.r.choice(["-", "!", "~"]) + self.primary(d + 1)

    def call(self, d):
        target = ""
        r = self.r.random()
        if r < 0.3: target = self.ident() + "."
        elif r < 0.35: target = "this."
        return target + self.method_name() + "(" + self.args(d + 1) + ")"

    def args(self, d):
        k = self.r.choice([0, 1, 1, 2, 2, 3])
        return ", ".join(self.expr(d + 1) for _ in range(k))

    BINOPS = ["+", "-", "*", "/", "%", "+", "-", "*", "<", ">", "<=", ">=", "==", "!=",
              "&&", "||", "&", "|", "^", "<<", ">>"]

    def expr(self, d=0):
        e = self.primary(d)
        k = self.r.choice([0, 0, 1, 1, 1, 2, 2, 3]) if d < 3 else 0
        for _ in range(k):
            op = self.r.choice(self.BINOPS)
            rhs = self.primary(d + 1)
            if self.r.random() < 0.15 and rhs[0].isalnum():
                e = e + op + rhs      # compact: safe, rhs starts with a letter or digit
            else:
                e = e + " " + op + " " + rhs
        if d == 0 and self.r.random() < 0.015:
            e = e + " ? " + self.primary(1) + " : " + self.primary(1)   # '?' is an unknown token
        return e

    def cond(self):
        a = self.expr(1)
        op = self.r.choice(["<", ">", "<=", ">=", "==", "!=", "<", "!="])
        c = a + " " + op + " " + self.primary(1)
        if self.r.random() < 0.25:
            c = c + self.r.choice([" && ", " || "]) + ("!" if self.r.random() < 0.3 else "") + self.ident()
        return c

    # ---- statements --------------------------------------------------------
    def pad(self, lvl):
        if self.mixed and lvl > 0 and self.r.random() < 0.4:
            return "\t" * (lvl - 1) + "    "
        return self.ind * lvl

    def stmt(self, lvl, d, out):
        p = self.pad(lvl)
        r = self.r.random()
        if d >= 3 or r < 0.30:
            self.simple(p, out)
        elif r < 0.45:
            out.append(p + "if (" + self.cond() + ") {\n")
            self.block(lvl + 1, d + 1, out)
            if self.r.random() < 0.4:
                if self.r.random() < 0.4:
                    out.append(p + "} else if (" + self.cond() + ") {\n")
                    self.block(lvl + 1, d + 1, out)
                out.append(p + "} else {\n")
                self.block(lvl + 1, d + 1, out)
            out.append(p + "}\n")
        elif r < 0.55:
            v = self.r.choice(["i", "j", "k", "idx"])
            out.append(p + "for (int %s = %s; %s < %s; %s++) {\n" % (v, self.r.choice(["0", "1", "start"]), v, self.expr(2), v))
            self.block(lvl + 1, d + 1, out)
            out.append(p + "}\n")
        elif r < 0.63:
            out.append(p + "while (" + self.cond() + ") {\n")
            self.block(lvl + 1, d + 1, out)
            out.append(p + "}\n")
        elif r < 0.66:
            out.append(p + "do {\n")
            self.block(lvl + 1, d + 1, out)
            out.append(p + "} while (" + self.cond() + ");\n")
        elif r < 0.71:
            out.append(p + "switch (" + self.ident() + ") {\n")
            for _ in range(self.r.randrange(1, 4)):
                out.append(p + self.ind + "case " + self.number() + ":\n")
                self.simple(p + self.ind * 2, out)
                out.append(p + self.ind * 2 + "break;\n")
            out.append(p + self.ind + "default:\n")
            self.simple(p + self.ind * 2, out)
            out.append(p + "}\n")
        elif r < 0.75:
            out.append(p + "try {\n")
            self.block(lvl + 1, d + 1, out)
            out.append(p + "} catch (" + self.r.choice(EXC) + " e) {\n")
            out.append(p + self.ind + "throw new " + self.r.choice(EXC) + "(" + self.string() + ");\n")
            if self.r.random() < 0.5:
                out.append(p + "} finally {\n")
                self.simple(p + self.ind, out)
            out.append(p + "}\n")
        elif r < 0.80:
            out.append(p + "// " + self.r.choice(COMMENTS) + "\n")
            self.simple(p, out)
        else:
            self.simple(p, out)

    def simple(self, p, out):
        r = self.r.random()
        if r < 0.30:
            line = self.ident() + " " + self.r.choice(["=", "=", "=", "+=", "-=", "*=", "/=", "|=", "&=", "^=", "%="]) + " " + self.expr() + ";"
        elif r < 0.50:
            line = self.r.choice(TYPES) + " " + self.ident() + " = " + self.expr() + ";"
        elif r < 0.70:
            line = self.call(0) + ";"
        elif r < 0.78:
            line = "return " + self.expr() + ";"
        elif r < 0.84:
            line = self.ident() + self.r.choice(["++", "--"]) + ";"
        elif r < 0.88:
            line = "assert " + self.cond() + ";"
        elif r < 0.92:
            line = self.ident() + "." + self.ident() + " = " + self.expr() + ";"
        elif r < 0.95:
            line = "/* " + self.r.choice(BLOCK_COMMENTS) + " */ " + self.ident() + " = " + self.number() + ";"
        elif r < 0.97:
            line = "continue;" if self.r.random() < 0.5 else "break;"
        else:
            line = self.ident() + " = " + self.ident() + " " + self.r.choice(["/", "*", "-"]) + " " + self.number() + ";"
        if self.r.random() < 0.12:
            line += "  // " + self.r.choice(COMMENTS)
        out.append(p + line + "\n")

    def block(self, lvl, d, out):
        for _ in range(self.r.randrange(1, 5)):
            self.stmt(lvl, d, out)

    # ---- declarations ------------------------------------------------------
    def method(self, out):
        p = self.pad(1)
        if self.r.random() < 0.3:
            out.append(p + "/**\n" + p + " * " + self.r.choice(BLOCK_COMMENTS) + "\n" + p + " * @param x " +
                       self.r.choice(BLOCK_COMMENTS) + "\n" + p + " */\n")
        elif self.r.random() < 0.05:
            out.append(p + "@Override\n")        # '@' -> unknown token
        mods = self.r.choice(["public ", "private ", "protected ", "public static ", ""])
        params = ", ".join(self.r.choice(TYPES) + " " + self.ident() for _ in range(self.r.randrange(0, 4)))
        throws = (" throws " + self.r.choice(EXC)) if self.r.random() < 0.15 else ""
        out.append(p + mods + self.r.choice(TYPES + ["void"]) + " " + self.method_name() + "(" + params + ")" + throws + " {\n")
        self.block(2, 0, out)
        out.append(p + "}\n\n")

    def field(self, out):
        p = self.pad(1)
        mods = self.r.choice(["private ", "public ", "protected ", "public static final ", "static "])
        init = (" = " + self.expr(1)) if self.r.random() < 0.6 else ""
        out.append(p + mods + self.r.choice(TYPES) + " " + self.ident() + init + ";\n")

    def module(self):
        """One top-level unit (a class, an interface or an enum) as text with LF."""
        rr = self.r
        st = rr.random()
        self.ind, self.mixed = ("    ", False) if st < 0.45 else ("  ", False) if st < 0.65 else ("\t", False) if st < 0.85 else ("\t", True)
        out = []
        if rr.random() < 0.5:
            out.append("/*\n * " + rr.choice(BLOCK_COMMENTS) + "\n * " + rr.choice(BLOCK_COMMENTS) + "\n */\n")
        else:
            out.append("// " + rr.choice(COMMENTS) + "\n")
        r = rr.random()
        name = self.cls_name()
        if r < 0.08:
            out.append("interface " + name + " {\n")
            for _ in range(rr.randrange(1, 5)):
                out.append(self.pad(1) + rr.choice(TYPES + ["void"]) + " " + self.method_name() + "(" + rr.choice(TYPES) + " " + self.ident() + ");\n")
            out.append("}\n\n")
        elif r < 0.14:
            out.append("enum " + name + " {\n" + self.pad(1) + ", ".join(rr.choice(CAPS).upper() + str(i) for i in range(rr.randrange(2, 8))) + "\n}\n\n")
        else:
            ext = (" extends " + rr.choice(CAPS)) if rr.random() < 0.4 else ""
            imp = (" implements " + ", ".join(rr.choice(CAPS) for _ in range(rr.randrange(1, 3)))) if rr.random() < 0.3 else ""
            out.append(rr.choice(["public ", "", ""]) + "class " + name + ext + imp + " {\n")
            for _ in range(rr.randrange(1, 6)):
                self.field(out)
            out.append("\n")
            for _ in range(rr.randrange(1, 6)):
                self.method(out)
            out.append("}\n\n")
        return "".join(out)

    def filler(self, room):
        """A short top-level line of at most `room` bytes (LF), or ''."""
        for _ in range(8):
            s = self.ident() + " = " + self.number() + ";\n"
            if len(s.encode()) <= room:
                return s
        return ""


class Dense:
    OPS = ["+", "-", "*", "/", "%", "<<", ">>", "&", "|", "^", "&&", "||", "==", "!=", "<", ">", "<=", ">="]

    def __init__(self, rnd):
        self.r = rnd

    def number(self):
        r = self.r.random()
        rr = self.r
        if r < 0.45: return str(rr.randrange(10))
        if r < 0.60: return str(rr.randrange(10, 1000))
        if r < 0.68: return "0"
        if r < 0.76: return "0x" + "%X" % rr.randrange(1, 256)
        if r < 0.82: return "0b" + bin(rr.randrange(1, 16))[2:]
        if r < 0.88: return "0" + oct(rr.randrange(1, 64))[2:]
        if r < 0.95: return "%d.%d" % (rr.randrange(10), rr.randrange(10))
        return "%de-%d" % (rr.randrange(1, 10), rr.randrange(1, 9))

    def operand(self, d):
        r = self.r.random()
        if d < 4 and r < 0.12:
            return "(" + self.expr(d + 1) + ")"
        if r < 0.18:
            return self.r.choice(["-", "!", "~"]) + self.number()
        return self.number()

    def expr(self, d=0):
        parts = [self.operand(d)]
        for _ in range(self.r.randrange(1, 7)):
            op = self.r.choice(self.OPS)
            sp = " " if self.r.random() < 0.15 else ""
            parts.append(sp + op + sp)
            parts.append(self.operand(d))
        return "".join(parts)

    def module(self):
        out = []
        for _ in range(self.r.randrange(5, 20)):
            line = self.expr() + ";"
            while self.r.random() < 0.5:
                line += self.r.choice(["", " "]) + self.expr() + ";"
            out.append(line + "\n")
        return "".join(out)

    def filler(self, room):
        s = self.number() + ";\n"
        return s if len(s) <= room else ""


class Idents:
    def __init__(self, rnd):
        self.r = rnd
        self.syll = ["get", "set", "compute", "value", "buffer", "index", "handler", "manager",
                     "Factory", "Provider", "Strategy", "Context", "Config", "Request", "Response",
                     "Total", "Count", "Amount", "Name", "Owner", "State", "With", "For", "From",
                     "And", "Or", "Of", "To", "By", "_", "$", "Impl", "Abstract", "Default", "new",
                     "Format", "Iffy", "Do", "Class", "Return"]

    def ident(self):
        s = self.r.choice(["", "_", "m_", "k", "the"])
        while len(s) < self.r.randrange(16, 65):
            s += self.r.choice(self.syll)
        if s[0].isdigit():
            s = "x" + s
        return s

    def string(self):
        n = self.r.randrange(20, 200)
        parts = []
        size = 0
        while size < n:
            w = self.r.choice(["lorem", "ipsum", "dolor", "sit", "amet", "\\\"quoted\\\"", "\\n", "\\t",
                               "\\\\", "caf\u00e9", "na\u00efve", "\u20ac", "{x}", "50%", "a/b", "//", "/*", "*/"])
            parts.append(w)
            size += len(w) + 1
        return '"' + " ".join(parts) + '"'

    def module(self):
        out = []
        for _ in range(self.r.randrange(5, 20)):
            r = self.r.random()
            if r < 0.4:
                out.append(self.ident() + " = " + self.string() + ";\n")
            elif r < 0.7:
                out.append(self.ident() + " = " + self.ident() + " + " + self.ident() + ";\n")
            else:
                args = ", ".join(self.ident() if self.r.random() < 0.6 else self.string() for _ in range(self.r.randrange(1, 4)))
                out.append(self.ident() + "." + self.ident() + "(" + args + ");\n")
        return "".join(out)

    def filler(self, room):
        s = "x = " + str(self.r.randrange(10)) + ";\n"
        return s if len(s) <= room else ""


def generate(size, variant, seed, eol, w):
    rnd = random.Random("%s:%s:%s" % (seed, variant, eol))
    gen = {"code": Code, "dense": Dense, "idents": Idents}[variant](rnd)
    head = HEAD.encode()
    w.write(head)
    total = len(head)
    pending = None
    while True:
        text = gen.module()
        crlf = eol == "crlf" or (eol == "mixed" and rnd.random() < 0.25)
        if crlf:
            text = text.replace("\n", "\r\n")
        data = text.encode("utf-8")
        if total + len(data) > size:
            break
        w.write(data)
        total += len(data)
    # fill the rest exactly: short top-level lines, then spaces + LF
    while size - total > 16:
        s = gen.filler(size - total)
        if not s:
            break
        data = s.encode()
        w.write(data)
        total += len(data)
    room = size - total
    if room > 0:
        w.write(b" " * (room - 1) + b"\n")
        total += room
    return total


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--size-mb", type=float)
    ap.add_argument("--size-bytes", type=int)
    ap.add_argument("--variant", default="code", choices=["code", "dense", "idents"])
    ap.add_argument("--seed", default="1")
    ap.add_argument("--eol", choices=["lf", "crlf", "mixed"], help="default: mixed for code, lf otherwise")
    ap.add_argument("-o", "--output", required=True)
    a = ap.parse_args()
    if a.size_bytes is None and a.size_mb is None:
        ap.error("give --size-mb or --size-bytes")
    size = a.size_bytes if a.size_bytes is not None else int(a.size_mb * 1048576)
    if size < len(HEAD):
        ap.error("size below %d bytes" % len(HEAD))
    eol = a.eol or ("mixed" if a.variant == "code" else "lf")
    tmp = a.output + ".part"
    with open(tmp, "wb", buffering=1 << 20) as w:
        n = generate(size, a.variant, a.seed, eol, w)
    os.replace(tmp, a.output)
    assert n == size, (n, size)
    print("%s: %d bytes, variant %s, seed %s, eol %s" % (a.output, n, a.variant, a.seed, eol), file=sys.stderr)


if __name__ == "__main__":
    main()
