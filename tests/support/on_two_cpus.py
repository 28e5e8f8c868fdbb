#!/usr/bin/env python3
# Runs a command on two of the CPUs this process may use, as a two-core machine would run it.
import os
import sys

os.sched_setaffinity(0, sorted(os.sched_getaffinity(0))[:2])
os.execvp(sys.argv[1], sys.argv[1:])
