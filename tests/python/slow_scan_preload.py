"""A Dask worker preload for the tests: every apkinfo.scan on the worker
sleeps first, and a partition scanned in one native call sleeps as long for
each of its inputs, so that a run lasts long enough to lose a worker in the
middle. Dask may run a preload more than once in a process; the scans are
wrapped once."""

import time

import apkinfo
from apkinfo import _native

DELAY_SECONDS = 0.05

if not getattr(apkinfo.scan, "slowed_for_tests", False):
    _scan = apkinfo.scan

    def _slow_scan(*args, **kwargs):
        time.sleep(DELAY_SECONDS)
        return _scan(*args, **kwargs)

    _slow_scan.slowed_for_tests = True
    apkinfo.scan = _slow_scan

if not getattr(_native.scan_lines, "slowed_for_tests", False):
    _scan_lines = _native.scan_lines

    def _slow_scan_lines(inputs, *args, **kwargs):
        time.sleep(DELAY_SECONDS * len(inputs))
        return _scan_lines(inputs, *args, **kwargs)

    _slow_scan_lines.slowed_for_tests = True
    _native.scan_lines = _slow_scan_lines
