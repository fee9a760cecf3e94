"""A Dask worker preload for the tests: every apkinfo.scan on the worker
sleeps first, so that a run lasts long enough to lose a worker in the middle.
Dask may run a preload more than once in a process; the scan is wrapped once."""

import time

import apkinfo

DELAY_SECONDS = 0.05

if not getattr(apkinfo.scan, "slowed_for_tests", False):
    _scan = apkinfo.scan

    def _slow_scan(*args, **kwargs):
        time.sleep(DELAY_SECONDS)
        return _scan(*args, **kwargs)

    _slow_scan.slowed_for_tests = True
    apkinfo.scan = _slow_scan
