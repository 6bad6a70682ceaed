# shellcheck shell=bash disable=SC2034
# SPDX-License-Identifier: Apache-2.0
# Shared by the scripts of bench/ (sourced, from the project root): tools,
# builds, corpora, the token check and the commit being measured.

# Absolute, since the programs run in the corpus folders.
absolute() { case $1 in /*) echo "$1" ;; *) echo "$(pwd)/$1" ;; esac; }
BUILD_DIR=$(absolute "${BUILD_DIR:-build-bench}")
WORKDIR=$(absolute "${WORKDIR:-$BUILD_DIR/work}")
PEER_DIR="$BUILD_DIR/peers"
ALL_PEERS="flex flex_full re2c re2c_tuned re2c_compact"

# bench_install PACKAGE...: installs Debian packages when running as root,
# or says what to install and stops.
bench_install() {
    [ $# -eq 0 ] && return 0
    if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null; then
        echo "== installing $*" >&2
        apt-get update -qq >&2
        # On a shared machine another install may hold the lock for a while.
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq -o DPkg::Lock::Timeout=300 "$@" >&2
    else
        echo "missing: $*; install them with: apt-get install -y $*" >&2
        exit 2
    fi
}

# bench_need TOOL...: installs the Debian packages of the missing tools.
bench_need() {
    local missing=() t
    for t in "$@"; do
        command -v "$t" >/dev/null 2>&1 && continue
        case $t in
            /usr/bin/time) missing+=(time) ;;
            ninja) missing+=(ninja-build) ;;
            taskset) missing+=(util-linux) ;;
            gnuplot) missing+=(gnuplot-nox) ;;
            *) missing+=("$t") ;;
        esac
    done
    bench_install "${missing[@]}"
}

# bench_need_packages PACKAGE...: installs the Debian packages (libraries,
# which no command shows) that dpkg does not list as installed. Without dpkg
# it cannot tell, and leaves it to the build to fail.
bench_need_packages() {
    command -v dpkg-query >/dev/null 2>&1 || return 0
    local missing=() p
    for p in "$@"; do
        dpkg-query -W -f '${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$' ||
            missing+=("$p")
    done
    bench_install "${missing[@]}"
}

# bench_configure CMAKE_OPTION...: $BUILD_DIR (which the "bench" preset also
# uses), optimised as the default preset builds.
bench_configure() {
    local compiler=${CXX:-g++} cached
    # CMake meets another compiler by wiping its cache and configuring once
    # without the options given: start afresh instead.
    cached=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$BUILD_DIR/CMakeCache.txt" 2>/dev/null || true)
    if [ -n "$cached" ] && [ "$(command -v "$cached")" != "$(command -v "$compiler")" ]; then
        rm -rf "$BUILD_DIR/CMakeCache.txt" "$BUILD_DIR/CMakeFiles"
    fi
    cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_CXX_COMPILER="$compiler" -DKVO_BUILD_TESTS=OFF "$@" >/dev/null
}

# bench_build TARGET...: kvo's targets and the bench tools (kvo_tokensum),
# without the Google Benchmark binary, which the timing does not need.
bench_build() {
    bench_configure -DKVO_BUILD_BENCHMARKS=OFF -DKVO_BUILD_BENCH_TOOLS=ON
    cmake --build "$BUILD_DIR" --parallel "${JOBS:-8}" --target "$@" >/dev/null
}

# bench_build_instr: kvo with its tests' seams (the scan path by name) in
# build-instr/, for the instruction counts; prints the build folder.
bench_build_instr() {
    local dir
    dir=$(absolute build-instr)
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=g++ \
        -DKVO_BUILD_TESTS=ON >/dev/null
    cmake --build "$dir" --parallel "${JOBS:-8}" --target kvo >/dev/null
    echo "$dir"
}

# bench_build_micro: the Google Benchmark binary, kvo_bench.
bench_build_micro() {
    bench_configure -DKVO_BUILD_BENCHMARKS=ON
    cmake --build "$BUILD_DIR" --parallel "${JOBS:-8}" --target kvo_bench >/dev/null
}

# bench_commit: the commit being measured, "with uncommitted changes in src/"
# when there are; "unknown" outside a git work tree or without git.
bench_commit() {
    local commit
    if command -v git >/dev/null 2>&1 && commit=$(git rev-parse --short HEAD 2>/dev/null); then
        git diff --quiet HEAD -- src 2>/dev/null || commit+=" with uncommitted changes in src/"
        echo "$commit"
    else
        echo unknown
    fi
}

# bench_build_peers PEER...
bench_build_peers() {
    make -s -C bench/peers B="$PEER_DIR" PEERS="$*" >/dev/null
}

# bench_corpora SIZE_MB SEED VARIANT...: makes (or reuses) one corpus per
# variant, DIR/VARIANT/source.kvo, in parallel; prints DIR.
bench_corpora() {
    local size=$1 seed=$2 v
    shift 2
    local dir="$WORKDIR/corpora/${size}mb-seed$seed"
    local pids=()
    for v in "$@"; do
        local file="$dir/$v/source.kvo"
        local stamp
        stamp="$(md5sum <bench/gen_corpus.py | cut -c1-12) $size $v $seed"
        if [ -f "$file" ] && [ "$(cat "$dir/$v/.stamp" 2>/dev/null)" = "$stamp" ]; then
            continue
        fi
        mkdir -p "$dir/$v"
        echo "== generating $file" >&2
        (python3 bench/gen_corpus.py --size-mb "$size" --variant "$v" --seed "$seed" -o "$file" 2>/dev/null &&
            echo "$stamp" >"$dir/$v/.stamp") &
        pids+=($!)
    done
    local p
    for p in "${pids[@]}"; do wait "$p" || { echo "corpus generation failed" >&2; exit 1; }; done
    echo "$dir"
}

# bench_check FILE PEER...: kvo_tokensum's lines for FILE (one per way of
# running the tokenizer) and each peer's --sum line must be one line. Prints
# it; on a difference prints every line and returns 1.
bench_check() {
    local file=$1 p
    shift
    local lines ref bad=0
    lines=$("$BUILD_DIR/bench/kvo_tokensum" "$file") || return 1
    ref=$(head -1 <<<"$lines" | sed 's/^[^:]*: //')
    while IFS= read -r l; do
        [ "${l#*: }" = "$ref" ] || bad=1
    done <<<"$lines"
    local report="$lines"
    for p in "$@"; do
        local out
        out=$("$PEER_DIR/$p" --sum "$file" 2>&1) || out="failed: $out"
        report+=$'\n'"$file $p: $out"
        [ "$out" = "$ref" ] || bad=1
    done
    if [ $bad -ne 0 ]; then
        echo "!! token lists differ on $file:" >&2
        echo "$report" >&2
        return 1
    fi
    echo "$ref"
}
