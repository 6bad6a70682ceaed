#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Times kvo beside the tree peer (bench/peers/tree_peer.cpp) on the tree
# inputs of bench/gen_trees.py: the whole run, kvo and the peer in turn,
# standard output to /dev/null or into a pipe, on one core (taskset -c 0
# for both) and on all. Prints per input and setup the median wall time of
# each, its peak RSS (the largest of the runs), and kvo's median over the
# peer's; then the checksum of both printouts of the flat chain, which is
# too long (some 20 GB) for the byte-for-byte check of check_trees.sh.
#
#   bench/run_trees.sh [SIZE_MB]       inputs of SIZE_MB MiB (default 64)
#
# Knobs, from the environment [default]:
#   KINDS   the inputs          [sum mix prefix postfix flat]
#   RUNS    runs of each program for each setup      [5]
#   SETUPS  one, all and pipe (all cores into `cat`)  [one all pipe]
#   ORDER   alternate (kvo and the peer in turn) or grouped (each
#           program's runs back to back, kvo's first)      [alternate]
#   KVO     the kvo binary      [build-bench/kvo, built here]
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
# shellcheck source=bench/lib.sh
source bench/lib.sh
# shellcheck source=bench/trees.sh
source bench/trees.sh

bench_need cmake ninja g++ make python3 taskset bc /usr/bin/time
if [ -z "${KVO:-}" ]; then
    bench_build kvo
    KVO="$BUILD_DIR/kvo"
fi
bench_build_peers tree_peer
PEER="$PEER_DIR/tree_peer"
size=${1:-64}
runs=${RUNS:-5}
read -r -a kinds <<<"${KINDS:-$TREE_KINDS}"
read -r -a setups <<<"${SETUPS:-one all pipe}"
order=${ORDER:-alternate}
case $order in alternate | grouped) ;; *) echo "ORDER is alternate or grouped, not $order" >&2 && exit 2 ;; esac
dir=$(bench_trees "$size" "${kinds[@]}")

# run SETUP PROGRAM...: one run in the current folder; prints "SECONDS KIB".
run() {
    local setup=$1 log
    shift
    log=$(mktemp)
    case $setup in
        one) /usr/bin/time -f '%e %M' -o "$log" taskset -c 0 "$@" >/dev/null ;;
        all) /usr/bin/time -f '%e %M' -o "$log" "$@" >/dev/null ;;
        pipe) /usr/bin/time -f '%e %M' -o "$log" "$@" | cat >/dev/null ;;
    esac
    tail -1 "$log"
    rm -f "$log"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "commit $(bench_commit); $(nproc) CPUs; runs $order; $(uptime)"
printf '%-8s %-5s %10s %10s %10s %10s %7s\n' input setup "kvo s" "peer s" "kvo MiB" "peer MiB" ratio
for k in "${kinds[@]}"; do
    cd "$dir/$k"
    for setup in "${setups[@]}"; do
        [ "$k" = flat ] && [ "$setup" = pipe ] && continue
        kvo_t=() peer_t=() kvo_m=0 peer_m=0
        kvo_run() {
            read -r t m < <(run "$setup" "$KVO")
            kvo_t+=("$t")
            if [ "$m" -gt "$kvo_m" ]; then kvo_m=$m; fi
        }
        peer_run() {
            read -r t m < <(run "$setup" "$PEER" source.kvo)
            peer_t+=("$t")
            if [ "$m" -gt "$peer_m" ]; then peer_m=$m; fi
        }
        if [ "$order" = grouped ]; then
            for _ in $(seq "$runs"); do kvo_run; done
            for _ in $(seq "$runs"); do peer_run; done
        else
            for _ in $(seq "$runs"); do
                kvo_run
                peer_run
            done
        fi
        kt=$(printf '%s\n' "${kvo_t[@]}" | median)
        pt=$(printf '%s\n' "${peer_t[@]}" | median)
        printf '%-8s %-5s %10s %10s %10d %10d %7.2f\n' "$k" "$setup" "$kt" "$pt" \
            $((kvo_m / 1024)) $((peer_m / 1024)) "$(echo "$kt / $pt" | bc -l)"
    done
    cd - >/dev/null
done
echo "$(uptime)"
if [[ " ${kinds[*]} " == *" flat "* ]]; then
    cd "$dir/flat"
    echo "flat chain printouts: kvo $("$KVO" | md5sum | cut -c1-32), peer $("$PEER" source.kvo | md5sum | cut -c1-32)"
fi
