#!/usr/bin/env python3
"""Reads Google Benchmark JSON files and prints one table: for every subject
benchmark (BM_<Operation>_Panel, _Team) its median beside the median of its raw
baseline with the same arguments (BM_<Operation>_Raw; the team's warm open is
set beside the folder open, its first sync beside rsync -a), the ratio, the goal and whether it is met; then
the growth of each side from one size to the next larger one (ten times,
or five times from 200,000 to 1,000,000 symbols), with the growth goal where
there is one. Operations whose goal is a figure of their own (a keystroke's
p95, the index's memory per catalogue byte) are judged on that counter.

Usage: scripts/bench_ratios.py FILE.json...
"""
import json
import re
import sys

# Operation -> the goal for subject / raw (wall-clock medians).
GOALS = {
    "OpenBuiltFirstTime": 1.3,
    "OpenBuiltWarm": 1.3,
    "WorkspaceOpen": 1.2,
    "WorkspaceOpenMemory": 1.3,
    "FolderClick": 1.2,
    "SearchIndexBuild": 2.0,
    "DesktopList": 1.2,
    "FirstSync": 1.2,
    "Open_WarmCopy": 1.5,
}
# Operation -> (counter, goal): judged on a counter of the subject itself.
COUNTER_GOALS = {
    "SearchKeystroke": ("cpu_p95_ms", 20.0),
    "SearchIndexMemory": ("heap_per_text", 1.5),
    # The desktop's UI thread: the longest gap between event-loop turns.
    "UiHoldOpen": ("hold_ms", 50.0),
    "UiHoldFolderClick": ("hold_ms", 50.0),
    "UiHoldSearchKeystroke": ("hold_ms", 50.0),
    "UiHoldReload": ("hold_ms", 50.0),
    "UiHoldLibraryUpdate": ("hold_ms", 50.0),
    "UiHoldReloadBulk": ("hold_ms", 50.0),
    "UiHoldLibraryUpdateBulk": ("hold_ms", 50.0),
    "UiHoldTemplateSwitch": ("hold_ms", 50.0),
}
# Operation -> (size argument, seconds): a wall-clock goal of its own at one size.
TIME_GOALS = {"PublishCommand_OneSymbol": ("/S:200000", 1.0)}
# Operation -> the counter whose subject / raw ratio is judged instead of time.
RATIO_COUNTERS = {"WorkspaceOpenMemory": "peak_MiB"}
# Growth goal for five times the size (200,000 to 1,000,000 symbols).
GROWTH_GOALS = {5: 5.5}
# Subjects measured beside a baseline of another name.
BASELINE_OF = {("Open_WarmCopy", "Team"): ("Open", "Folder"),
               ("FirstSync", "Team"): ("FirstSync", "Rsync")}

medians, cpu, counters = {}, {}, {}
for path in sys.argv[1:]:
    with open(path) as f:
        data = json.load(f)
    for b in data["benchmarks"]:
        name = b.get("run_name", b["name"])
        agg = b.get("aggregate_name")
        if agg not in (None, "median"):
            continue
        m = re.match(r"BM_(\w+?)_(Panel|Team|Raw|Folder|Rsync)(/.*)?$", name)
        if not m:
            continue
        unit = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b.get("time_unit", "ns")]
        key = (m.group(1), m.group(2), m.group(3) or "")
        if agg == "median" or key not in medians:
            medians[key] = b["real_time"] * unit
            cpu[key] = b["cpu_time"] * unit
            counters[key] = {k: v for k, v in b.items()
                             if k.endswith(("_MiB", "_KiB", "_ms", "_per_text")) and isinstance(v, (int, float))}


def fmt(seconds):
    for unit, scale in (("s", 1), ("ms", 1e-3), ("us", 1e-6), ("ns", 1e-9)):
        if seconds >= scale:
            return f"{seconds / scale:.3g} {unit}"
    return f"{seconds:.3g} s"


def baseline(op, subject, args):
    raw_op, raw_variant = BASELINE_OF.get((op, subject), (op, "Raw"))
    return (raw_op, raw_variant, args)


# "cpu" is the ratio of processor times, which a shared machine disturbs less.
print(f"{'operation':<28} {'size':<22} {'subject':>10} {'raw':>10} {'ratio':>6} {'cpu':>5} "
      f"{'goal':>5} {'met':>4}")
for (op, subject, args), t in sorted(medians.items()):
    if subject not in ("Panel", "Team"):
        continue
    rkey = baseline(op, subject, args)
    raw = medians.get(rkey)
    ratio = t / raw if raw else None
    craw = cpu.get(rkey)
    cratio = cpu[(op, subject, args)] / craw if craw else None
    if op in RATIO_COUNTERS:
        mine = counters.get((op, subject, args), {}).get(RATIO_COUNTERS[op])
        theirs = counters.get(rkey, {}).get(RATIO_COUNTERS[op])
        ratio = mine / theirs if mine and theirs else None
        cratio = None
    goal = GOALS.get(op)
    met = "-" if goal is None or ratio is None else ("yes" if ratio <= goal else "no")
    if op in COUNTER_GOALS:
        counter, goal = COUNTER_GOALS[op]
        value = counters.get((op, subject, args), {}).get(counter)
        met = "-" if value is None else ("yes" if value <= goal else "no")
        goal = f"{counter}<={goal:g}"
    if op in TIME_GOALS and (args + "/").startswith(TIME_GOALS[op][0] + "/"):
        seconds = TIME_GOALS[op][1]
        met = "yes" if t <= seconds else "no"
        goal = f"<={seconds:g}s"
    line = (f"{op + ' ' + subject.lower() if subject == 'Team' else op:<28} {args:<22} "
            f"{fmt(t):>10} {fmt(raw) if raw else '-':>10} "
            f"{f'{ratio:.2f}' if ratio else '-':>6} {f'{cratio:.2f}' if cratio else '-':>5} "
            f"{goal if goal else '-':>5} {met:>4}")
    extra = counters.get((op, subject, args))
    if extra:
        rawextra = counters.get(rkey, {})
        line += "   " + ", ".join(
            f"{k}={v:.1f}" + (f" (raw {rawextra[k]:.1f})" if k in rawextra else "")
            for k, v in extra.items())
    print(line)


def parse(args):
    return [(p.split(":")[0], int(p.split(":")[1])) for p in args.strip("/").split("/") if ":" in p]


def factor(a, b):
    """The one factor by which every differing argument of b is larger than
    a's, or None."""
    diffs = [(x[1], y[1]) for x, y in zip(a, b) if x != y]
    if not diffs or any(x[0] != y[0] for x, y in zip(a, b)):
        return None
    factors = {y / x for x, y in diffs if x}
    if len(factors) != 1 or len(diffs) != sum(1 for x, y in diffs if x):
        return None
    k = factors.pop()
    return int(k) if k in (5, 10) else None


print()
print(f"{'growth':<28} {'from':<22} {'to':<22} {'x':>3} {'subject':>7} {'raw':>7} "
      f"{'goal':>5} {'met':>4}")
for (op, subject, args), t in sorted(medians.items()):
    if subject not in ("Panel", "Team"):
        continue
    a = parse(args)
    for (op2, subject2, args2), t2 in sorted(medians.items()):
        if op2 != op or subject2 != subject:
            continue
        b = parse(args2)
        if len(a) != len(b) or not a:
            continue
        k = factor(a, b)
        if k is None:
            continue
        r1, r2 = medians.get(baseline(op, subject, args)), medians.get(baseline(op, subject, args2))
        rg = f"{r2 / r1:>7.1f}" if r1 and r2 else f"{'-':>7}"
        g = GROWTH_GOALS.get(k)
        gm = "-" if g is None else ("yes" if t2 / t <= g else "no")
        print(f"{op:<28} {args:<22} {args2:<22} {k:>3} {t2 / t:>7.1f} {rg} "
              f"{g if g else '-':>5} {gm:>4}")
