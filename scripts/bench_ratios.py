#!/usr/bin/env python3
"""Reads Google Benchmark JSON files and prints, for every BM_<Operation>_Panel
benchmark, its median time beside the median of BM_<Operation>_Raw with the
same arguments, their ratio, and the growth of each side from one size to the
next ten times larger."""
import json
import re
import sys

medians = {}   # (operation, variant, args) -> seconds
cpu = {}       # the same, processor time of the measuring thread
counters = {}
for path in sys.argv[1:]:
    with open(path) as f:
        data = json.load(f)
    for b in data["benchmarks"]:
        name = b.get("run_name", b["name"])
        agg = b.get("aggregate_name")
        if agg not in (None, "median"):
            continue
        m = re.match(r"BM_(\w+?)_(Panel|Raw)(/.*)?$", name)
        if not m:
            continue
        unit = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b.get("time_unit", "ns")]
        key = (m.group(1), m.group(2), m.group(3) or "")
        if agg == "median" or key not in medians:
            medians[key] = b["real_time"] * unit
            cpu[key] = b["cpu_time"] * unit
            counters[key] = {k: v for k, v in b.items() if k.endswith("_MiB")}

def fmt(seconds):
    for unit, scale in (("s", 1), ("ms", 1e-3), ("us", 1e-6), ("ns", 1e-9)):
        if seconds >= scale:
            return f"{seconds / scale:.3g} {unit}"
    return f"{seconds:.3g} s"

# Wall-clock medians and their ratio; "cpu" is the ratio of the processor
# times, which a machine shared with other work disturbs less.
print(f"{'operation':<34} {'args':<18} {'panel':>10} {'raw':>10} {'ratio':>7} {'cpu':>6}")
for (op, variant, args), t in sorted(medians.items()):
    if variant != "Panel":
        continue
    raw = medians.get((op, "Raw", args))
    line = f"{op:<34} {args:<18} {fmt(t):>10} {fmt(raw) if raw else '-':>10} "
    line += f"{t / raw:>7.2f}" if raw else f"{'-':>7}"
    craw = cpu.get((op, "Raw", args))
    line += f" {cpu[(op, variant, args)] / craw:>6.2f}" if craw else f" {'-':>6}"
    mem = counters.get((op, variant, args))
    if mem:
        rawmem = counters.get((op, "Raw", args), {})
        line += "   " + ", ".join(f"{k}={v:.1f} (raw {rawmem.get(k, 0):.1f})" for k, v in mem.items())
    print(line)

def parse(args):
    return [(p.split(":")[0], int(p.split(":")[1])) for p in args.strip("/").split("/") if ":" in p]

print()
print(f"{'growth (x10 size)':<34} {'from':<18} {'to':<18} {'panel':>7} {'raw':>7}")
for (op, variant, args), t in sorted(medians.items()):
    if variant != "Panel":
        continue
    a = parse(args)
    for (op2, variant2, args2), t2 in sorted(medians.items()):
        if op2 != op or variant2 != "Panel":
            continue
        b = parse(args2)
        if len(a) != len(b) or not a:
            continue
        diffs = [(x, y) for x, y in zip(a, b) if x != y]
        if len(diffs) == 1 and diffs[0][1][1] == 10 * diffs[0][0][1]:
            r1, r2 = medians.get((op, "Raw", args)), medians.get((op, "Raw", args2))
            rg = f"{r2 / r1:>7.1f}" if r1 and r2 else f"{'-':>7}"
            print(f"{op:<34} {args:<18} {args2:<18} {t2 / t:>7.1f} {rg}")
