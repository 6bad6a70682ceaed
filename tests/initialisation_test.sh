#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Nothing of the library's or the program's runs before main but the
# standard streams' own set-up: what runs there runs outside any handling,
# and a failure would abort the process. Each static initialiser in the
# files given (the library archive, the program) may call only
# std::ios_base::Init's constructor and __cxa_atexit, the two calls that
# <iostream> adds to every file including it; a constant table built before
# main, or any other work there, shows as a call to something else.
#
# The files may be built for x86-64 or for aarch64; OBJDUMP names the
# objdump that reads them (objdump by default).
#
#   bash tests/initialisation_test.sh FILE...
set -euo pipefail

status=0
for file in "$@"; do
    # Per static initialiser (and its cold part), every symbol it calls or
    # jumps to: a relocation in an object file, a resolved target in a
    # linked one.
    linked=1
    case $file in *.a | *.o) linked=0 ;; esac
    calls=$("${OBJDUMP:-objdump}" -dr --no-show-raw-insn "$file" | awk -v linked="$linked" '
        /^[0-9a-f]+ <[^>]*>:$/ {
            name = $2; gsub(/[<>:]/, "", name)
            inside = name ~ /^_GLOBAL__sub_I_/
            next
        }
        !inside { next }
        !linked && /R_X86_64_PLT32|R_AARCH64_(CALL|JUMP)26/ { target = $NF; sub(/[-+]0x[0-9a-f]+$/, "", target); print name, target; next }
        linked && (/\t(call|jmp)/ || /\tbl?\t/) && /</ {
            target = $0; sub(/.*</, "", target); sub(/>.*/, "", target)
            sub(/@plt$/, "", target); sub(/\+0x[0-9a-f]+$/, "", target)
            if (target != name) print name, target
        }')
    unexpected=$(printf '%s\n' "$calls" | awk 'NF == 2 && $2 != "_ZNSt8ios_base4InitC1Ev" && $2 != "__cxa_atexit"')
    if [ -n "$unexpected" ]; then
        echo "$(basename "$file"): work before main (initialiser, what it calls):"
        printf '%s\n' "$unexpected" | c++filt | sed 's/^/    /'
        status=1
    fi
done
[ "$status" = 0 ] && echo "initialisation_test: nothing but the standard streams' set-up runs before main in $# files"
exit "$status"
