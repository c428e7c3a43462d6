#!/usr/bin/env python3
"""Turns bench/run.sh's hyperfine JSON and peak-memory files into the ratio table.

  summarize.py line JSONDIR NAME   one line for the rounds of one pair
  summarize.py table RESULTSDIR    the whole table, as Markdown
  summarize.py differential OLD.zip NEW.zip MULTI-LINE SINGLE-LINE
                                   the bytes of a differential download against its targets

A round's ratio is the median time of the project over the median time of the reference in
that round; the table gives the median of the rounds' ratios and their lowest and highest.
"""
import glob
import json
import os
import statistics
import sys

# Ratio targets: pair name -> the highest median ratio that meets it.
TIME_TARGETS = {
    "extract-typical-fresh-unzip": 0.3,
    "extract-typical-existing-unzip": 0.3,
    "extract-small-fresh-unzip": 0.6,
    "extract-small-existing-unzip": 0.6,
    "extract-big-fresh-unzip": 0.6,
    "extract-big-existing-unzip": 0.6,
    "download-big-curl": 0.5,
    "install-typical-curl+unzip": 0.8,
    "install-big-curl+unzip": 0.6,
    "differential-slow-line": 0.15,
}
# The unattended run paces itself with 100 ms timer ticks, as the program's behaviour
# prescribes: one check tick, then one tick for the package, one for each of the six empty
# rows and one that closes the run. That time is spent whatever the download and extraction
# cost; the install pairs are also given with it taken off.
TICK_PACING_S = 9 * 0.100
# Peak memory above the program's idle size: (measured, idle) labels -> at most MiB.
MEMORY_TARGETS = [
    ("extract typical: project", "extract idle: project", 32),
    ("install typical: project", "install none: project", 32),
    ("extract big: project", "extract idle: project", 32),
    ("extract deflate64: project", "extract idle: project", 32),
    ("download big: project", "download idle: project", 32),
    ("install big: project", "install none: project", 32),
]


def load_pair(json_dir, name):
    rounds = []
    for path in sorted(glob.glob(os.path.join(json_dir, name + ".round*.json"))):
        with open(path) as f:
            results = {r["command"]: r["times"] for r in json.load(f)["results"]}
        rounds.append(results)
    return rounds


def pair_figures(rounds):
    ratios = [statistics.median(r["project"]) / statistics.median(r["reference"]) for r in rounds]
    project = [t for r in rounds for t in r["project"]]
    reference = [t for r in rounds for t in r["reference"]]
    return {
        "project": statistics.median(project),
        "reference": statistics.median(reference),
        "ratio": statistics.median(ratios),
        "low": min(ratios),
        "high": max(ratios),
        "rounds": len(rounds),
        "runs": len(project),
    }


def above_ticks(rounds):
    ratios = [(statistics.median(r["project"]) - TICK_PACING_S) / statistics.median(r["reference"])
              for r in rounds]
    project = [t - TICK_PACING_S for r in rounds for t in r["project"]]
    return statistics.median(project), statistics.median(ratios), min(ratios), max(ratios)


def load_figures(results):
    loads = {}
    path = os.path.join(results, "load.tsv")
    if os.path.exists(path):
        for row in open(path):
            name, before, after = row.rstrip("\n").split("\t")
            loads[name] = f"{before}-{after}"
    return loads


def pair_names(json_dir):
    # In the order they ran.
    first = {}
    for path in glob.glob(os.path.join(json_dir, "*.round*.json")):
        name = os.path.basename(path).rsplit(".round", 1)[0]
        first[name] = min(first.get(name, float("inf")), os.path.getmtime(path))
    return sorted(first, key=first.get)


def verdict(value, limit):
    if limit is None:
        return ""
    return "met" if value <= limit else "missed"


def line(json_dir, name):
    f = pair_figures(load_pair(json_dir, name))
    print(f"  {name:34} project {f['project']:7.3f} s  reference {f['reference']:7.3f} s  "
          f"ratio {f['ratio']:.2f} ({f['low']:.2f}-{f['high']:.2f})")


def table(results):
    json_dir = os.path.join(results, "json")
    out = []
    machine = os.path.join(results, "machine.txt")
    if os.path.exists(machine):
        out.append("```")
        out.extend(open(machine).read().rstrip().splitlines())
        out.append("```")
        out.append("")
    loads = load_figures(results)
    out.append("| Case | Project median | Reference median | Ratio (median) | Spread over rounds "
               "| Target | | Load (1 min) before-after |")
    out.append("|---|---|---|---|---|---|---|---|")
    installs = []
    for name in pair_names(json_dir):
        rounds = load_pair(json_dir, name)
        f = pair_figures(rounds)
        limit = TIME_TARGETS.get(name)
        out.append(f"| {name} | {f['project']:.3f} s | {f['reference']:.3f} s | "
                   f"**{f['ratio']:.2f}** | {f['low']:.2f}-{f['high']:.2f} "
                   f"({f['rounds']} rounds, {f['runs']} runs) | "
                   f"{'' if limit is None else '<= %.2f' % limit} | {verdict(f['ratio'], limit)} | "
                   f"{loads.get(name, '')} |")
        if name.startswith("install-"):
            installs.append((name, f, above_ticks(rounds)))
    if installs:
        out.append("")
        out.append(f"| Unattended run above the {TICK_PACING_S:.1f} s of ticks | Project | "
                   "Reference | Ratio (median) | Spread |")
        out.append("|---|---|---|---|---|")
        for name, f, (project, ratio, low, high) in installs:
            out.append(f"| {name} | {project:.3f} s | {f['reference']:.3f} s | **{ratio:.2f}** | "
                       f"{low:.2f}-{high:.2f} |")

    memory_path = os.path.join(results, "memory.tsv")
    if os.path.exists(memory_path):
        peaks = {}
        for row in open(memory_path):
            label, kib = row.rstrip("\n").split("\t")
            peaks[label] = int(kib) / 1024.0
        out.append("")
        out.append("| Peak resident memory (median of 3) | MiB |")
        out.append("|---|---|")
        for label, mib in peaks.items():
            out.append(f"| {label} | {mib:.1f} |")
        out.append("")
        out.append("| Above the idle size | MiB | Target | |")
        out.append("|---|---|---|---|")
        for measured, idle, limit in MEMORY_TARGETS:
            if measured in peaks and idle in peaks:
                above = peaks[measured] - peaks[idle]
                out.append(f"| {measured} over {idle} | {above:.1f} | <= {limit} | "
                           f"{verdict(above, limit)} |")
    print("\n".join(out))


def differential(old_zip, new_zip, multi_line, single_line):
    """The changed entries' compressed bytes and the directory, from the archives themselves,
    against what the record says was fetched."""
    import re
    import zipfile

    with zipfile.ZipFile(old_zip) as old, zipfile.ZipFile(new_zip) as new:
        before = {i.filename: (i.CRC, i.compress_size) for i in old.infolist()}
        changed = [i for i in new.infolist() if before.get(i.filename) != (i.CRC, i.compress_size)]
        changed_bytes = sum(i.compress_size for i in changed)
        size = os.path.getsize(new_zip)
        with open(new_zip, "rb") as f:
            f.seek(size - 22)
            end = f.read(22)
        directory = int.from_bytes(end[12:16], "little")
    limit = 1.2 * changed_bytes + directory + 16 * 1024
    figures = {}
    for mode, record in (("several ranges per request", multi_line),
                         ("one range per request", single_line)):
        m = re.search(r"(\d+) of (\d+) bytes fetched in (\d+) requests?", record)
        if not m:
            print(f"no differential download in the record: {record}")
            return 1
        figures[mode] = (int(m.group(1)), int(m.group(3)))
    print(f"archive {size} bytes; {len(changed)} changed entries, {changed_bytes} compressed "
          f"bytes; directory {directory} bytes; target at most {limit:.0f} bytes")
    for mode, (fetched, requests) in figures.items():
        print(f"| {mode} | {fetched} bytes | {fetched / size:.3f} of the archive | "
              f"{fetched / changed_bytes:.3f} of the changed entries | {requests} requests | "
              f"{verdict(fetched, limit)} |")
    multi, single = figures["several ranges per request"][0], figures["one range per request"][0]
    print(f"one range per request / several: {single / multi:.2f} (target at most 2): "
          f"{verdict(single / multi, 2)}")
    return 0


def main(argv):
    if len(argv) == 6 and argv[1] == "differential":
        return differential(*argv[2:6])
    if len(argv) == 4 and argv[1] == "line":
        line(argv[2], argv[3])
    elif len(argv) == 3 and argv[1] == "table":
        table(argv[2])
    else:
        print(__doc__, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
