#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# kvo under every limit on its address space and on its threads: each run
# must print exactly what an unlimited run prints, or fail with exactly one
# line on standard error that begins with "kvo: ", nothing on standard
# output and exit 1. A run that the dynamic loader cannot even start (exit
# 127 before main, with the loader's message) is counted apart, and so is
# one below the least limit the program starts in at all (see below).
#
#   bash tests/limit_sweep.sh KVO [long]
#   bash tests/limit_sweep.sh --remove RECORD
#
# The quick sweep (CTest's) runs the sources below at every address-space
# limit from 1 MiB to 64 MiB in 64 KiB steps, "1" in 4 KiB steps over the
# 2 MiB where the loader's least lies, and, as a user of its own that owns
# no other process, at thread limits from 1 to 16 (skipped with a message
# unless run as root, the one who can become such a user). "long" adds a
# 32 MiB corpus and goes on to 1 GiB in 4 MiB steps. A few runs must print
# (the 1 MiB corpus in 16 MiB, a shallow parse at one thread, a deep parse
# after a scan on threads at 4 and 16 threads, the 32 MiB
# corpus from 400 MiB up), not only fail in form. The runs go on as many
# CPUs as there are. Prints the count of each outcome, and every run that
# broke; exits 1 when one did.
set -euo pipefail

# Its folder is in the system's temporary one, which the users it runs kvo
# as can reach. With KVO_SWEEP_RECORD naming a file, the folder's path is
# kept there while the sweep runs, so that `limit_sweep.sh --remove RECORD`
# (CTest's cleanup after it) removes what a sweep stopped at its timeout
# left; a later sweep removes it too.
remove_recorded() {
    local left
    [ -f "$1" ] || return 0
    left=$(cat "$1")
    case "$left" in
    */kvo-limit-sweep.*) rm -rf "$left" ;;
    esac
    rm -f "$1"
}
if [ "${1:-}" = --remove ]; then
    remove_recorded "$2"
    exit 0
fi

# Under user-mode emulation (KVO_TEST_EMULATED names the emulator) a limit
# on the address space is taken and not applied: the sweep would test
# nothing. Exit 77 is CTest's skip.
if [ -n "${KVO_TEST_EMULATED:-}" ]; then
    echo "limit_sweep: skipped: user-mode emulation ($KVO_TEST_EMULATED) accepts a limit on the address space but applies none"
    exit 77
fi

kvo=$(realpath "$1")
mode=${2:-quick}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
record=${KVO_SWEEP_RECORD:-}
if [ -n "$record" ]; then
    remove_recorded "$record"
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/kvo-limit-sweep.XXXXXX")
if [ -n "$record" ]; then
    mkdir -p "$(dirname "$record")"
    printf '%s\n' "$work" >"$record"
fi
trap 'rm -rf "$work"; [ -z "$record" ] || rm -f "$record"' EXIT
chmod 755 "$work"
# A copy that any user may run, away from a build tree others cannot enter.
cp "$kvo" "$work/kvo"
chmod 755 "$work/kvo"

KIB=1024
MIB=$((1024 * KIB))

# source NAME: makes $work/NAME/source.kvo from the text on standard input.
source_from_stdin() {
    mkdir -p "$work/$1"
    cat >"$work/$1/source.kvo"
}
# corpus NAME BYTES: the example source again and again, cut to BYTES. Only
# the shell's tools, so that the sweep runs wherever the tests do.
corpus() {
    local file="$work/$1/source.kvo" piece copies i
    mkdir -p "$work/$1"
    piece=$(cat "$here/examples/source.kvo")
    copies=$(($2 / ${#piece} + 1))
    for ((i = 0; i < copies; i++)); do printf '%s\n' "$piece"; done >"$file"
    truncate -s "$2" "$file"
}
# repeat TEXT COUNT: TEXT written COUNT times (TEXT holds no "/", "&" or "\").
repeat() { printf '%*s' "$2" '' | sed "s/ /$1/g"; }

sources=(empty one corpus-1k corpus-1m prefixes too-deep groups semicolons groups-in-1m)
printf '' | source_from_stdin empty
printf 1 | source_from_stdin one
corpus corpus-1k $((1 * KIB))
corpus corpus-1m $((1 * MIB))
# 1,000 negations: the parse's stack on the heap where the main thread's
# mapped stack is all that may be used, and a printout of 2 MB.
{ repeat "- " 1000; printf 1; } | source_from_stdin prefixes
# 100,000 negations: the parse goes as deep as it may, then refuses.
{ repeat "- " 100000; printf 1; } | source_from_stdin too-deep
# 29,998 groups in a sum: as deep a parse, and a printout of three lines.
{ printf '1 + '; repeat "(" 29998; printf 2; repeat ")" 29998; } | source_from_stdin groups
# A parse one level deep over 10,000 tokens: it needs no thread at all.
{ printf '1;'; repeat ";" 10000; } | source_from_stdin semicolons
# The groups again, before a mebibyte of code: the scan runs on threads,
# and then the parse goes as deep on its stack on the heap.
{
    printf '1 + '; repeat "(" 29998; printf 2; repeat ")" 29998; printf ';\n'
    cat "$work/corpus-1m/source.kvo"
} | source_from_stdin groups-in-1m
if [ "$mode" = long ]; then
    corpus corpus-32m $((32 * MIB))
    sources+=(corpus-32m)
fi

# What each source gives without a limit, to compare with.
for name in "${sources[@]}"; do
    (cd "$work/$name" && { "$work/kvo" >expected.out 2>expected.err || echo $? >expected.status; })
    [ -f "$work/$name/expected.status" ] || echo 0 >"$work/$name/expected.status"
done

# The runs, one a line: SOURCE KIND LIMIT [USER]. KIND is "as" (LIMIT in
# bytes) or "nproc".
tasks="$work/tasks"
: >"$tasks"
for name in "${sources[@]}"; do
    for ((limit = MIB; limit <= 64 * MIB; limit += 64 * KIB)); do
        echo "$name as $limit" >>"$tasks"
    done
    if [ "$mode" = long ]; then
        for ((limit = 68 * MIB; limit <= 1024 * MIB; limit += 4 * MIB)); do
            echo "$name as $limit" >>"$tasks"
        done
    fi
done
for ((limit = 4 * MIB; limit <= 6 * MIB; limit += 4 * KIB)); do
    echo "one as $limit" >>"$tasks"
done
if [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null; then
    # RLIMIT_NPROC counts every process of the user: each run has a user to
    # itself, one no process on the machine belongs to.
    user=61000
    for name in "${sources[@]}"; do
        for ((limit = 1; limit <= 16; limit++)); do
            user=$((user + 1))
            echo "$name nproc $limit $user" >>"$tasks"
        done
    done
else
    echo "limit_sweep: thread limits skipped: they bind only a user other than root, and only root can become one here"
fi

# The least address space kvo starts in: where, in a folder with no source,
# it says so. Below it the system cannot start the program at all (the
# kernel ends an exec that runs out of room once the old image is gone, with
# SIGSEGV, before a byte of the program runs: a static program, larger, meets
# this where a dynamic one meets the loader), and a run there that ends so,
# with no output, is counted apart.
mkdir -p "$work/nothing"
starts_in() {
    local status=0
    (cd "$work/nothing" && exec prlimit --as="$1" "$work/kvo" >/dev/null 2>"$work/nothing.err") ||
        status=$?
    [ "$status" = 1 ] && head -c 5 "$work/nothing.err" | grep -qx 'kvo: '
}
low=$((1 * MIB))
high=$((64 * MIB))
if ! starts_in "$high"; then
    echo "limit_sweep: kvo does not start in $high bytes of address space" >&2
    exit 1
fi
while ((high - low > 4 * KIB)); do
    middle=$(((low + high) / 2 / (4 * KIB) * (4 * KIB)))
    if starts_in "$middle"; then high=$middle; else low=$middle; fi
done
start_floor=$high
echo "limit_sweep: kvo starts from $start_floor bytes of address space"

# run_one SOURCE KIND LIMIT [USER]: prints "OUTCOME SOURCE KIND LIMIT",
# and what went wrong for a broken run.
run_one() {
    local name=$1 kind=$2 limit=$3 user=${4:-} dir="$work/$1" out err status=0
    out=$(mktemp -p "$work")
    err=$(mktemp -p "$work")
    if [ "$kind" = as ]; then
        (cd "$dir" && exec prlimit --as="$limit" "$work/kvo" >"$out" 2>"$err") || status=$?
    else
        (cd "$dir" && exec setpriv --reuid="$user" --regid="$user" --clear-groups \
            prlimit --nproc="$limit" "$work/kvo" >"$out" 2>"$err") || status=$?
    fi
    local outcome=broken
    if [ "$status" = "$(cat "$dir/expected.status")" ] && cmp -s "$out" "$dir/expected.out" &&
        cmp -s "$err" "$dir/expected.err"; then
        outcome=ok
    elif [ "$status" = 1 ] && [ ! -s "$out" ] && [ "$(wc -l <"$err")" = 1 ] &&
        [ "$(tail -c 1 "$err" | od -An -c | tr -d ' ')" = '\n' ] && head -c 5 "$err" | grep -qx 'kvo: '; then
        outcome="refused"
    elif [ "$status" = 127 ] && ! head -c 5 "$err" | grep -qx "kvo: "; then
        outcome=loader
    elif [ "$kind" = as ] && [ "$limit" -lt "$start_floor" ] && [ "$status" = 139 ] &&
        [ ! -s "$out" ] && [ ! -s "$err" ]; then
        outcome=unstarted
    fi
    if [ "$outcome" = refused ]; then
        printf '%s %s %s %s\t%s\n' "$outcome" "$name" "$kind" "$limit" "$(cat "$err")"
    else
        echo "$outcome $name $kind $limit"
    fi
    if [ "$outcome" = broken ]; then
        echo "   exit $status, $(wc -c <"$out") bytes out, stderr: $(head -c 300 "$err")"
    fi
    rm -f "$out" "$err"
}
export -f run_one
export work start_floor

results="$work/results"
keep_results=${KEEP_RESULTS:-}
xargs -P "$(nproc)" -L 1 bash -c 'run_one "$@"' _ <"$tasks" >"$results"

runs=$(grep -c -v '^   ' "$results")
printf 'limit_sweep: %d runs:' "$runs"
for outcome in ok refused loader unstarted broken; do
    printf ' %s %d' "$outcome" "$(grep -c "^$outcome " "$results" || true)"
done
echo
# The refusals, by their line (numbers as N), and the least limit each
# source ran at.
grep '^refused ' "$results" | cut -f 2 | sed 's/[0-9][0-9]*/N/g' | sort | uniq -c | sed 's/^/  /'
for name in "${sources[@]}"; do
    least=$(awk -v n="$name" '$1 == "ok" && $2 == n && $3 == "as" {print $4}' "$results" | sort -n | sed -n 1p)
    echo "  $name: runs from ${least:-never} bytes of address space"
done
# Runs that must print, not only keep the promise's form: the 1 MiB corpus
# in 16 MiB, a shallow parse at one thread, a deep parse after a scan on
# threads at a few threads more than it needs, the 32 MiB corpus from 400 MiB.
must_print=("corpus-1m as $((16 * MIB))" "semicolons nproc 1" "one nproc 1"
    "groups-in-1m nproc 4" "groups-in-1m nproc 16")
if [ "$mode" = long ]; then
    for ((limit = 400 * MIB; limit <= 1024 * MIB; limit += 4 * MIB)); do
        must_print+=("corpus-32m as $limit")
    done
fi
missed=0
for run in "${must_print[@]}"; do
    if grep -q " $run\(\$\|$(printf '\t')\)" "$results" && ! grep -q "^ok $run\$" "$results"; then
        echo "limit_sweep: did not print: $run"
        missed=1
    fi
done
[ -z "$keep_results" ] || cp "$results" "$keep_results"
if grep -q "^broken " "$results"; then
    grep -A1 '^broken ' "$results" | head -40
    exit 1
fi
exit "$missed"
