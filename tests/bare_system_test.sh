#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Follows README.md, then docs/library.md and docs/development.md, on a bare
# Debian system, as a new user would: a minimal root made with
# `debootstrap --variant=minbase` from the mirror of this machine's own apt
# sources, the sources copied in, and their ```sh blocks run in order. A line that begins with an install (`sudo apt-get
# update && sudo apt-get install -y PKG...`, alone or followed by `&& ...`)
# runs on the bare root plus that line's packages alone (what an earlier line
# installed and this one does not list is purged first), so each line must be
# complete for what follows it. Lines are run as a root reader runs them,
# without `sudo`; the timing (`bash bench/run.sh`) runs as an ordinary user,
# since as root it would install what it misses itself and hide a gap in its
# line. The install line of the full checks is for .ci/run and is not followed
# here. Then the README's two commands, its first two blocks, run once more
# exactly as they stand, by an ordinary user who may use sudo, in a fresh copy
# of the sources on the bare root with only sudo added. A shown ```text
# output must be the end of what its block prints. Each block's result and
# time is printed; the first block that fails ends the test.
#
# The bare root is kept as a tarball in ${XDG_CACHE_HOME:-$HOME/.cache}/kvo-bare-root
# and made again after 30 days or when the mirror changes; the downloaded
# packages are kept beside it.
#
# usage: bare_system_test.sh   (as root)
#   KVO_BARE_BENCH_ENV   the timing's knobs   [VARIANTS=code RUNS=2 WARMUP=0]
set -euo pipefail

source_dir=$(cd "$(dirname "$0")/.." && pwd)
bench_env=${KVO_BARE_BENCH_ENV:-VARIANTS=code RUNS=2 WARMUP=0}
start=$SECONDS

fail() {
    printf 'bare_system_test: %s\n' "$*" >&2
    exit 1
}
[ "$(id -u)" -eq 0 ] || fail "making and entering a root needs root"
command -v debootstrap >/dev/null || fail "debootstrap is missing: apt-get install debootstrap"

# --- The bare root, made once and kept.
# shellcheck source=/dev/null # the machine's own
codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
arch=$(dpkg --print-architecture)
[ -n "$codename" ] || fail "no VERSION_CODENAME in /etc/os-release"
# The Debian suites this machine's apt reads: "SITE SUITE COMPONENT" of each
# package index of this release and its -updates and -security.
# shellcheck disable=SC2016 # apt's own $(FIELD)s
indexes=$(apt-get indextargets --format '$(SITE) $(RELEASE) $(COMPONENT)' 'Identifier: Packages' |
    awk -v c="$codename" '$2 == c || index($2, c "-") == 1' | LC_ALL=C sort -u)
mirror=$(awk -v c="$codename" '$2 == c { print $1; exit }' <<<"$indexes")
[ -n "$mirror" ] || fail "no apt source of $codename on this machine"
sources=$(awk '{ lists[$1 " " $2] = lists[$1 " " $2] " " $3 }
    END { for (s in lists) print "deb " s lists[s] }' <<<"$indexes" | LC_ALL=C sort)

cache=${XDG_CACHE_HOME:-$HOME/.cache}/kvo-bare-root
base="$cache/$codename-$arch-minbase.tar"
stamp="$codename $arch $mirror"
mkdir -p "$cache/debs"

# A run that was killed leaves its root behind, perhaps with mounts inside.
unmount_under() {
    local dir=$1 mounts
    mounts=$(awk -v d="$dir/" 'index($2, d) == 1 { print $2 }' /proc/mounts | sort -r)
    [ -z "$mounts" ] || printf '%s\n' "$mounts" | xargs -r -n 1 umount -l
    ! awk -v d="$dir/" 'index($2, d) == 1 { found = 1 } END { exit !found }' /proc/mounts
}
for old in "$cache"/run.*; do
    [ -d "$old" ] || continue
    pid=$(cat "$old/pid" 2>/dev/null || echo 0)
    [ "$pid" -gt 0 ] && kill -0 "$pid" 2>/dev/null && continue
    unmount_under "$old" && rm -rf --one-file-system "$old"
done

if [ ! -f "$base" ] || [ "$(cat "$base.stamp" 2>/dev/null)" != "$stamp" ] ||
    [ -n "$(find "$base" -mtime +30)" ]; then
    echo "bare: making a $codename minbase root from $mirror"
    made=$(mktemp -d "$cache/make.XXXXXX")
    debootstrap --variant=minbase --arch="$arch" "$codename" "$made/root" "$mirror" \
        >"$made/debootstrap.log" 2>&1 || { tail -n 30 "$made/debootstrap.log" >&2; fail "debootstrap failed"; }
    printf '%s\n' "$sources" >"$made/root/etc/apt/sources.list"
    rm -f "$made/root/var/cache/apt/archives/"*.deb
    tar --numeric-owner -C "$made/root" -cf "$base.new" .
    mv "$base.new" "$base"
    printf '%s\n' "$stamp" >"$base.stamp"
    rm -rf --one-file-system "$made"
fi

# --- This run's root: the bare one, the sources, a user.
run=$(mktemp -d "$cache/run.XXXXXX")
echo $$ >"$run/pid"
root="$run/root"
cleanup() {
    set +e
    # The downloaded packages are kept for the next run, until they are old.
    find "$root/var/cache/apt/archives" -maxdepth 1 -name '*.deb' -exec ln -f {} "$cache/debs/" \; 2>/dev/null
    find "$cache/debs" -maxdepth 1 -name '*.deb' -mtime +60 -delete
    if unmount_under "$run"; then
        rm -rf --one-file-system "$run"
    else
        echo "bare: $run is still mounted: left in place" >&2
    fi
}
trap cleanup EXIT
mkdir "$root"
tar --numeric-owner -C "$root" -xf "$base"
find "$cache/debs" -maxdepth 1 -name '*.deb' -exec ln -f {} "$root/var/cache/apt/archives/" \;
cp -L /etc/resolv.conf "$root/etc/resolv.conf"
mount -t proc proc "$root/proc"
mount -t sysfs sysfs "$root/sys"
mount -t tmpfs tmpfs "$root/dev/shm"

user=reader
checkout="/home/$user/kvo"
chroot "$root" useradd --create-home --shell /bin/bash "$user"
# copy_sources: the sources, as the user's own, in $checkout.
copy_sources() {
    mkdir "$root$checkout"
    if git -C "$source_dir" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        (cd "$source_dir" && git ls-files -z --cached --others --exclude-standard |
            xargs -0 tar -cf - --ignore-failed-read 2>/dev/null) | tar -xf - -C "$root$checkout"
    else
        (cd "$source_dir" && tar -cf - --exclude='./build*' .) | tar -xf - -C "$root$checkout"
    fi
    chroot "$root" chown -R "$user:$user" "$checkout"
}
copy_sources
bare_manual=$(chroot "$root" apt-mark showmanual | LC_ALL=C sort)

# --- The blocks of the README, then of the library's guide and of the
# development page: N.sh, N.out (the shown output, if any), N.where.
blocks="$run/blocks"
mkdir "$blocks"
awk -v out="$blocks" '
    FNR == 1 { name = FILENAME; sub(/.*\//, "", name); if (FILENAME ~ /\/docs\//) name = "docs/" name; last = ""; open = 0 }
    /^ *```/ {
        if (!open) {
            open = 1; indent = index($0, "`") - 1; kind = substr($0, indent + 4)
            if (kind == "sh") { ++n; print name ":" FNR > (out "/" n ".where") }
            if (kind == "text" && last != "sh") kind = ""
        } else {
            open = 0; last = kind
        }
        next
    }
    !open && $0 !~ /^ *$/ { last = "" }
    open && kind == "sh" { print substr($0, indent + 1) > (out "/" n ".sh") }
    open && kind == "text" { print substr($0, indent + 1) > (out "/" n ".out") }
' "$source_dir/README.md" "$source_dir/docs/library.md" "$source_dir/docs/development.md"
count=$(find "$blocks" -name '*.sh' | wc -l)
[ "$count" -gt 0 ] || fail "the documents have no shell blocks"

# in_root USER HOME COMMAND...: runs COMMAND in the checkout as a login
# would, for half an hour at most.
in_root() {
    local who=$1 home=$2
    shift 2
    # shellcheck disable=SC2016 # expanded by the inner shell
    timeout 1800 chroot --userspec="$who:$who" "$root" env -i HOME="$home" USER="$who" LOGNAME="$who" \
        SHELL=/bin/bash LANG=C.UTF-8 TERM=dumb DEBIAN_FRONTEND=noninteractive \
        PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        bash -c 'cd "$0" && exec "$@"' "$checkout" "$@" </dev/null
}

# report RESULT WHERE SECONDS TEXT: one line of the log.
report() { printf 'bare: %-8s %-16s %4d s  %s\n' "$1" "$2" "$3" "$4"; }

# The cpack of the first command's build, with only that line's
# packages: it must refuse, naming what is missing, and make no package.
check_refusal() {
    local began=$SECONDS status=0
    in_root root /root bash -c 'cd build-release && cpack -G DEB' >"$run/refusal.log" 2>&1 || status=$?
    # CMake wraps the message; it is read as one line.
    if [ "$status" -eq 0 ] ||
        ! tr -s ' \n' '  ' <"$run/refusal.log" | grep -q 'cpack -G DEB needs dpkg-shlibdeps .* it is missing' ||
        compgen -G "$root$checkout/build-release/kvo_*.deb" >/dev/null; then
        tail -n 20 "$run/refusal.log" >&2
        report FAILED "(check)" $((SECONDS - began)) "cpack -G DEB without dpkg-dev and file"
        fail "cpack -G DEB did not refuse without dpkg-shlibdeps and file (status $status)"
    fi
    report ok "(check)" $((SECONDS - began)) "cpack -G DEB refuses without dpkg-dev and file"
}

# installed_by SCRIPT: the packages of the install its line begins with.
installed_by() { sed -n 's/^sudo apt-get update && sudo apt-get install -y //p' "$1" | sed 's/ && .*//'; }

# purge_to WHERE PACKAGE...: back to the bare root's packages and these.
purge_to() {
    local where=$1 extra
    shift
    # shellcheck disable=SC2086 # lists of names
    extra=$(comm -23 <(chroot "$root" apt-mark showmanual | LC_ALL=C sort) \
        <(printf '%s\n' $bare_manual "$@" | LC_ALL=C sort -u))
    if [ -n "$extra" ]; then
        # shellcheck disable=SC2086 # a list of names
        in_root root /root apt-get purge -y -qq --autoremove $extra >"$run/purge.log" 2>&1 ||
            { cat "$run/purge.log" >&2; fail "$where: cannot purge $extra"; }
    fi
}

# run_block NUMBER USER HOME LABEL SCRIPT [KNOB...]: runs SCRIPT, the form of
# block NUMBER that USER runs, and checks the output its document shows.
run_block() {
    local number=$1 who=$2 home=$3 label=$4 script=$5 where summary began status=0 took
    shift 5
    where=$label$(cat "$blocks/$number.where")
    summary=$(head -n 1 "$blocks/$number.sh" | cut -c 1-90)
    cp "$script" "$root/tmp/block-$number.sh"
    began=$SECONDS
    in_root "$who" "$home" "$@" bash -eo pipefail "/tmp/block-$number.sh" \
        >"$run/$number.out" 2>"$run/$number.err" || status=$?
    took=$((SECONDS - began))
    if [ "$status" -eq 0 ] && [ -f "$blocks/$number.out" ] &&
        ! tail -n "$(wc -l <"$blocks/$number.out")" "$run/$number.out" |
        diff -u --label "$where (shown)" --label "$where (printed)" "$blocks/$number.out" - >"$run/$number.diff"; then
        status="diff"
    fi
    if [ "$status" != 0 ]; then
        report FAILED "$where" "$took" "$summary"
        sed 's/^/    /' "$script" >&2
        if [ "$status" = diff ]; then
            cat "$run/$number.diff" >&2
            fail "$where prints other than its document shows"
        fi
        { tail -n 20 "$run/$number.out"; tail -n 20 "$run/$number.err"; } >&2
        fail "$where failed with status $status"
    fi
    report ok "$where" "$took" "$summary"
}

passed=0
for number in $(seq 1 "$count"); do
    script="$blocks/$number.sh"
    where=$(cat "$blocks/$number.where")
    if grep -q '^sudo apt-get' "$script"; then
        packages=$(installed_by "$script")
        [ -n "$packages" ] || fail "$where: not 'sudo apt-get update && sudo apt-get install -y ...'"
        if [[ " $packages " == *" clang-tidy "* ]]; then
            report skipped "$where" 0 "the full checks' packages (for .ci/run)"
            continue
        fi
        # Back to the bare root's packages before this line adds its own.
        # shellcheck disable=SC2086 # a list of names
        purge_to "$where" $packages
    fi
    # A root reader's form of the block: no sudo.
    sed -E 's/(^|[;&|(] *)sudo /\1/g' "$script" >"$run/root-$number.sh"
    if grep -q 'bench/run\.sh' "$script"; then
        # shellcheck disable=SC2086 # the knobs are words
        run_block "$number" "$user" "/home/$user" "" "$run/root-$number.sh" env $bench_env
    else
        run_block "$number" root /root "" "$run/root-$number.sh"
    fi
    passed=$((passed + 1))
    # Right after the first command, only its packages are there.
    [ "$number" -ne 1 ] || check_refusal
done

# --- The two commands again, as an ordinary user with sudo.
for number in 1 2; do
    [ "$(wc -l <"$blocks/$number.sh")" -eq 1 ] && grep -q '^sudo apt-get update && .* && ' "$blocks/$number.sh" ||
        fail "$(cat "$blocks/$number.where"): the README's command $number is not one line that installs and then builds"
done
purge_to "(sudo)"
in_root root /root apt-get install -y -qq sudo >"$run/sudo.log" 2>&1 ||
    { cat "$run/sudo.log" >&2; fail "cannot install sudo"; }
printf '%s ALL=(ALL) NOPASSWD: ALL\n' "$user" >"$root/etc/sudoers.d/$user"
chmod 0440 "$root/etc/sudoers.d/$user"
bare_manual=$(chroot "$root" apt-mark showmanual | LC_ALL=C sort)
checkout="/home/$user/kvo-sudo"
copy_sources
for number in 1 2; do
    run_block "$number" "$user" "/home/$user" "(sudo) " "$blocks/$number.sh"
    passed=$((passed + 1))
done
echo "bare_system_test: the documents' $passed blocks ran as shown on a bare $codename in $((SECONDS - start)) s"
