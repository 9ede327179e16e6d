"""Baseline for the project listing: the same work in plain Python.

Usage: list_projects.py <projects dir> <runs> <expected entries>
Prints "python_seconds: <median seconds of one listing>".
"""
import glob
import json
import os
import statistics
import sys
import time


def list_all(directory):
    paths = sorted(glob.glob(os.path.join(directory, "*.json")), key=os.path.getmtime, reverse=True)
    entries = []
    for path in paths:
        try:
            with open(path, encoding="utf-8") as f:
                data = json.loads(f.read())
        except json.JSONDecodeError:
            continue
        if not all(k in data for k in ("project_id", "title", "discipline")):
            continue
        entries.append({
            "project_id": data["project_id"],
            "title": data["title"],
            "discipline": data["discipline"],
            "phase": data.get("phase", 0),
            "updated_at": data.get("updated_at", ""),
        })
    return entries


def main():
    directory, runs, expected = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        entries = list_all(directory)
        times.append(time.perf_counter() - start)
        if len(entries) != expected:
            sys.exit(f"listed {len(entries)} entries, expected {expected}")
    print(f"python_seconds: {statistics.median(times):.6f}")


main()
