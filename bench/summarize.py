#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""One table per corpus variant from the results of run.sh.

    summarize.py MANIFEST.tsv

Manifest columns: variant, program, bytes, tokens (the checked count, the
same for every program), peak RSS KiB, exit status of the RSS run, and the
comma-separated hyperfine JSON files of its rounds.
Columns printed:
  median   median wall time over all runs of all rounds, seconds
  spread   (max - min) / median of those wall times
  user/sys mean user and system CPU seconds (hyperfine)
  MiB/s    file MiB / median
  Mtok/s   tokens / median
  RSS MiB  peak resident set of one more run (/usr/bin/time)
  kvo/x    kvo's median / this program's median: below 1.00, kvo is faster
"""
import json
import statistics
import sys


def load(paths):
    times, users, syss = [], [], []
    for p in filter(None, paths.split(",")):
        with open(p) as f:
            r = json.load(f)["results"][0]
        times += r["times"]
        users.append(r["user"])
        syss.append(r["system"])
    mean = lambda xs: statistics.mean(xs) if xs else 0.0
    return times, mean(users), mean(syss)


def main():
    rows = [l.rstrip("\n").split("\t") for l in open(sys.argv[1]) if l.strip()]
    variants = list(dict.fromkeys(r[0] for r in rows))
    for v in variants:
        data = {}
        for _, name, nbytes, ntok, rss, rc, jsons in (r + [""] * (7 - len(r)) for r in rows if r[0] == v):
            times, user, sys_ = load(jsons)
            data[name] = dict(bytes=int(nbytes), tokens=int(ntok), rss=int(rss or 0), rc=rc, times=times,
                              user=user, sys=sys_, median=statistics.median(times) if times else None)
        first = next(iter(data.values()))
        nbytes, tokens = first["bytes"], first["tokens"]
        kvo = data.get("kvo", {}).get("median")
        print()
        print("== %s: %d bytes (%.1f MiB), %d tokens (%.2f bytes/token)" % (
            v, nbytes, nbytes / 1048576, tokens, nbytes / tokens if tokens else 0))
        width = max([len("program")] + [len(name) for name in data])
        hdr = "%-*s %9s %7s %7s %7s %8s %8s %8s %6s" % (
            width, "program", "median s", "spread", "user s", "sys s", "MiB/s", "Mtok/s", "RSS MiB", "kvo/x")
        print(hdr)
        print("-" * len(hdr))
        for name, d in data.items():
            if d["median"] is None:
                print("%-*s   (no timing; exit status %s)" % (width, name, d["rc"]))
                continue
            m = d["median"]
            spread = (max(d["times"]) - min(d["times"])) / m
            ratio = ("%.2f" % (kvo / m)) if kvo else "-"
            note = "" if d["rc"] in ("0", "") else "  exit %s" % d["rc"]
            print("%-*s %9.3f %6.0f%% %7.2f %7.2f %8.1f %8.2f %8.0f %6s%s" % (
                width, name, m, 100 * spread, d["user"], d["sys"], nbytes / 1048576 / m, tokens / m / 1e6,
                d["rss"] / 1024, ratio, note))


if __name__ == "__main__":
    main()
