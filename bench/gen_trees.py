#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Writes sources whose first expression is one huge tree, for the tree
benchmark: OUT/KIND/source.kvo for each kind asked for, of about MIB MiB.

  sum      "-" and a balanced sum: E(d) = "(" E(d-1) "+" E(d-1) ")", E(0) = "1"
  mix      "-" and a balanced tree of every binary operator, grouped, over every kind
           of operand: numbers, names, a prefix and a postfix operator
  prefix   "-" and a balanced sum of chains of 100 prefix operators
  postfix  "-" and a balanced sum of chains of 100 postfix operators
  flat     "1+1+...+1", as many additions as the tree depth limit allows

  python3 bench/gen_trees.py OUT MIB [KIND...]   (default: every kind)
"""

import os
import sys

KINDS = ["sum", "mix", "prefix", "postfix", "flat"]
# The binary operators that take two operands as written (the opening
# brackets and the postfix operators excepted), from the vocabulary.
BINARY = ["+", "-", "*", "/", "%", "==", "!=", "<", "<=", ">", ">=", "&&", "||", "&",
          "|", "^", "<<", ">>", "=", "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^=",
          ",", ":", ".", "->"]
OPERANDS = ["7", "x", "0x1f", "2.5", "name_2", "-y", "z++", "42"]
# The largest tree the depth limit takes: 99,999 additions.
FLAT_ADDITIONS = 99999


def balanced(depth, leaf, joiner, write):
    """Writes the balanced tree of `depth` levels over the leaves leaf(i),
    joined by joiner(level) at each inner node, without recursion limits."""
    counter = [0]

    def rec(d):
        if d == 0:
            write(leaf(counter[0]))
            counter[0] += 1
            return
        write("(")
        rec(d - 1)
        write(joiner(d, counter[0]))
        rec(d - 1)
        write(")")

    rec(depth)


def depth_for(target_bytes, bytes_per_leaf):
    """The depth whose size comes nearest the target (within a factor of 1.5)."""
    depth = 0
    while (2 ** depth) * bytes_per_leaf * 1.5 < target_bytes:
        depth += 1
    return depth


def generate(kind, mib, path):
    target = int(mib * (1 << 20))
    parts = []
    write = parts.append
    # "(" cannot start an expression: each balanced tree is negated.
    if kind != "flat":
        write("-")
    if kind == "sum":
        # By doubling: a list of its pieces would not fit in memory at 1 GiB.
        text = "1"
        for _ in range(depth_for(target, 4)):
            text = "(" + text + "+" + text + ")"
        write(text)
    elif kind == "mix":
        balanced(depth_for(target, 8.3),
                 lambda i: OPERANDS[i % len(OPERANDS)],
                 lambda d, i: " " + BINARY[(d * 7 + i) % len(BINARY)] + " ", write)
    elif kind == "prefix":
        chain = "".join("-!~"[j % 3] for j in range(100)) + "1"
        balanced(depth_for(target, len(chain) + 4), lambda i: chain, lambda d, i: " + ", write)
    elif kind == "postfix":
        chain = "1" + "".join(["++", "--"][j % 2] for j in range(100))
        balanced(depth_for(target, len(chain) + 4), lambda i: chain, lambda d, i: " + ", write)
    elif kind == "flat":
        write("1" + "+1" * FLAT_ADDITIONS)
    else:
        raise SystemExit("unknown kind: " + kind)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as out:
        out.write("".join(parts))


def main():
    if len(sys.argv) < 3:
        raise SystemExit(__doc__)
    out, mib = sys.argv[1], float(sys.argv[2])
    sys.setrecursionlimit(10000)
    for kind in sys.argv[3:] or KINDS:
        generate(kind, mib, os.path.join(out, kind, "source.kvo"))


if __name__ == "__main__":
    main()
