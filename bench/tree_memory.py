#!/usr/bin/env python3
"""Runs a command and samples the memory of it and every process below it.

Usage: tree_memory.py NAME COMMAND...   (NAME: the file name of the processes to add up apart)

Prints one line of JSON: the command's exit status, the peak of the whole tree's resident
memory summed at one moment (sampled every few milliseconds), the same for the processes
called NAME alone, the sum of their own peaks (VmHWM: an upper bound, as if every peak had
come at once), and the most of them that ran at once. Linux only (/proc)."""
import json
import os
import subprocess
import sys
import time


def status_kb(pid, field):
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except (OSError, ValueError):
        pass
    return 0


def tree(root):
    """root and its descendants, with each one's name."""
    parents, names = {}, {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                text = stat.read()
        except OSError:
            continue
        close = text.rfind(")")
        names[int(entry)] = text[text.find("(") + 1 : close]
        parents[int(entry)] = int(text[close + 2 :].split()[1])
    found, frontier = {root}, [root]
    while frontier:
        parent = frontier.pop()
        for pid, ppid in parents.items():
            if ppid == parent and pid not in found:
                found.add(pid)
                frontier.append(pid)
    return {pid: names.get(pid, "") for pid in found}


def main():
    name, command = sys.argv[1], sys.argv[2:]
    child = subprocess.Popen(command)
    peak_total = peak_named = most_at_once = 0
    named_hwm = {}
    while child.poll() is None:
        procs = tree(child.pid)
        total = named = at_once = 0
        for pid, comm in procs.items():
            rss = status_kb(pid, "VmRSS")
            total += rss
            if comm == name[:15]:
                named += rss
                at_once += 1
                named_hwm[pid] = max(named_hwm.get(pid, 0), status_kb(pid, "VmHWM"))
        peak_total = max(peak_total, total)
        peak_named = max(peak_named, named)
        most_at_once = max(most_at_once, at_once)
        time.sleep(0.003)
    print(json.dumps({
        "status": child.returncode,
        "peak_tree_kb": peak_total,
        "peak_named_kb": peak_named,
        "sum_of_named_peaks_kb": sum(named_hwm.values()),
        "named_processes": len(named_hwm),
        "most_at_once": most_at_once,
    }))


if __name__ == "__main__":
    main()
