#!/usr/bin/env python3
"""Runs one command and prints its wall time in seconds and its peak resident memory in KiB."""
import resource, subprocess, sys, time

t = time.perf_counter()
r = subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL)
elapsed = time.perf_counter() - t
peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
if r.returncode != 0:
    sys.exit("command failed (%d): %s" % (r.returncode, " ".join(sys.argv[1:])))
print("%.3f %d" % (elapsed, peak))
