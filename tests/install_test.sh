#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs the build in BUILD_DIR into a fresh prefix and checks what landed
# there: the headers, the package files, a manual page that renders cleanly
# and, in the documentation directory, the language page it points to and the
# copyright and the license. Then builds a consumer project against the installed package and
# compares its printout, and that of the installed kvo, with the expected tree.
# The consumer is built with CMake and with pkg-config, by g++ and clang++,
# and each installed header compiles alone under both.
set -euo pipefail

if [ $# -ne 1 ]; then
    echo "usage: $0 BUILD_DIR" >&2
    exit 2
fi
# A build for an emulated machine (KVO_TEST_EMULATED names the emulator)
# installs a library that this machine's g++ and clang++ cannot link a
# consumer against. Exit 77 is CTest's skip.
if [ -n "${KVO_TEST_EMULATED:-}" ]; then
    echo "install_test: skipped: the build is for a machine run under user-mode emulation ($KVO_TEST_EMULATED), whose library the consumer's compilers here cannot link"
    exit 77
fi
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)

prefix=$(mktemp -d)
work=$(mktemp -d)
trap 'rm -rf "$prefix" "$work"' EXIT

# A value of the build's cache, so the consumer is built the way the
# library was and the checks follow its install directories.
cached() {
    sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"
}

cmake --install "$build" --prefix "$prefix"

includedir=$(cached CMAKE_INSTALL_INCLUDEDIR)
mandir=$(cached CMAKE_INSTALL_MANDIR)
# Left empty in the cache, it follows the data root, as GNUInstallDirs does.
[ -n "$mandir" ] || mandir="$(cached CMAKE_INSTALL_DATAROOTDIR)/man"
docdir=$(cached CMAKE_INSTALL_DOCDIR)
[ -n "$docdir" ] || docdir="$(cached CMAKE_INSTALL_DATAROOTDIR)/doc/kvo"
bindir=$(cached CMAKE_INSTALL_BINDIR)
libdir=$(cached CMAKE_INSTALL_LIBDIR)

expected_headers="base/ConstantMap.h
base/MallocBlock.h
base/Utf8.h
base/WorkThreads.h
lex/INumber.h
lex/Lexer.h
lex/ScanSettings.h
lex/Token.h
lex/TokenList.h
lex/TokenRow.h
lex/TokenTable.h
lex/Tokenizer.h
lex/Vocabulary.def
lex/Vocabulary.h
parse/ASTNode.h
parse/NodeKind.h
parse/NodeKinds.def
parse/ParseLimits.h
parse/ParsedTree.h
parse/Parser.h
parse/ParserToken.h
parse/SyntaxTree.h
parse/SyntaxView.h
parse/Tools.h
parse/TreeParse.h
source/LineIndex.h
source/ReadSource.h
source/SourceBytes.h"
headers=$(cd "$prefix/$includedir/kvo" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
if [ "$headers" != "$expected_headers" ]; then
    printf 'installed headers differ:\n%s\n' "$headers" >&2
    exit 1
fi
for file in "$mandir/man1/kvo.1" "$docdir/language.md" "$docdir/copyright" "$docdir/LICENSE" \
    "$libdir/cmake/kvo/kvoConfig.cmake" \
    "$libdir/cmake/kvo/kvoConfigVersion.cmake" "$libdir/pkgconfig/kvo.pc"; do
    [ -f "$prefix/$file" ] || { echo "not installed: $file" >&2; exit 1; }
done

# The manual page must render without a single warning.
if command -v groff >/dev/null; then
    warnings=$(groff -ww -man -Tutf8 "$prefix/$mandir/man1/kvo.1" 2>&1 >/dev/null)
    if [ -n "$warnings" ]; then
        printf 'kvo.1 does not render cleanly:\n%s\n' "$warnings" >&2
        exit 1
    fi
else
    echo "groff is missing: the manual page is not rendered" >&2
fi

printf '%s\n' \
    ' BinaryExpressionNode PLUS( + )' \
    '    BinaryExpressionNode STAR( * )' \
    '        LiteralNode {3}' \
    '        LiteralNode {2}' \
    '    LiteralNode {1}' >"$work/expected"

# The consumer, built as its users would: with CMake's find_package and with
# pkg-config, under g++ and clang++, neither setting a language level itself.
# Extra flags of the build (the sanitizers) are passed on, and then only the
# build's own compiler can link the library's instrumented objects.
build_compiler=$(cached CMAKE_CXX_COMPILER)
build_flags=$(cached CMAKE_CXX_FLAGS)
build_link_flags=$(cached CMAKE_EXE_LINKER_FLAGS)
export PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig"
consumers=0
for compiler in g++ clang++; do
    if ! command -v "$compiler" >/dev/null; then
        echo "$compiler is missing: no consumer is built with it" >&2
        continue
    fi
    flags="" link_flags=""
    if [ "$(command -v "$compiler")" = "$(command -v "$build_compiler")" ]; then
        flags=$build_flags link_flags=$build_link_flags
    elif [ -n "$build_flags$build_link_flags" ]; then
        echo "the build has flags of its own ($build_flags): no consumer with $compiler" >&2
        continue
    fi

    out="$work/$compiler"
    cmake -S "$here/consumer" -B "$out/cmake" -G Ninja \
        -DCMAKE_PREFIX_PATH="$prefix" \
        -DCMAKE_CXX_COMPILER="$compiler" \
        -DCMAKE_BUILD_TYPE="$(cached CMAKE_BUILD_TYPE)" \
        -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$link_flags" >"$out.log" ||
        { cat "$out.log" >&2; exit 1; }
    cmake --build "$out/cmake"
    # The package found must be the one just installed, not one of the system.
    found=$(sed -n 's/^kvo_DIR:[A-Z]*=//p' "$out/cmake/CMakeCache.txt")
    if [ "$found" != "$prefix/$libdir/cmake/kvo" ]; then
        echo "the consumer found kvo in $found" >&2
        exit 1
    fi
    "$out/cmake/kvo_consumer" >"$out/cmake.printout"
    diff -u "$work/expected" "$out/cmake.printout"

    pc=$(pkg-config --variable=pcfiledir kvo)
    if [ "$pc" != "$prefix/$libdir/pkgconfig" ]; then
        echo "pkg-config found kvo in $pc" >&2
        exit 1
    fi
    # shellcheck disable=SC2046,SC2086 # the flags are words
    "$compiler" -Wall -Wextra -Wpedantic $flags -o "$out/pc_consumer" "$here/consumer/main.cpp" \
        $(pkg-config --cflags --libs kvo) $link_flags
    "$out/pc_consumer" >"$out/pc.printout"
    diff -u "$work/expected" "$out/pc.printout"

    # Every installed header compiles on its own, from the installed tree
    # alone, warnings as errors.
    for header in $headers; do
        case $header in *.h) ;; *) continue ;; esac
        printf '#include <kvo/%s>\n' "$header" |
            "$compiler" -std=c++20 -Wall -Wextra -Wpedantic -Werror -fsyntax-only \
                -I"$prefix/$includedir" -x c++ - ||
            { echo "the installed $header does not compile alone with $compiler" >&2; exit 1; }
    done
    consumers=$((consumers + 1))
done
[ "$consumers" -gt 0 ] || { echo "no consumer was built" >&2; exit 1; }

mkdir "$work/run"
printf '1 + 2 * 3' >"$work/run/source.kvo"
(cd "$work/run" && "$prefix/$bindir/kvo") >"$work/ran"
diff -u "$work/expected" "$work/ran"
