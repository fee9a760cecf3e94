"""Timings of the Python package and its Dask command, with the targets they
are held to. Run by bench/python.sh (which builds the Release tree, makes the
APKs and installs androguard); by hand:

    PYTHONPATH=build/bench/python /usr/bin/python3 bench/python_bench.py \
        --tool build/bench/tools/apkinfo/apkinfo --apks build/bench/apks

Prints Markdown tables; exit status 2 when a target is not met. Every figure
is the best of a few runs on warm files (the machine is shared: the minimum is
the figure least disturbed by others).
"""

import argparse
import hashlib
import io
import logging
import os
import subprocess
import sys
import time
from pathlib import Path

import apkinfo


def best(fn, runs):
    """The least wall time of runs calls of fn, in seconds."""
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return min(times)


def tool_time(tool, args, runs):
    return best(lambda: subprocess.run([tool, *args], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL), runs)


def cores_text():
    """The cores this process may run on, and the load average now."""
    cores = sorted(os.sched_getaffinity(0))
    return f"{len(cores)} cores {cores[0]}-{cores[-1]}, load {os.getloadavg()[0]:.1f}"


def ms(seconds):
    return f"{seconds * 1e3:.3f} ms"


def us(seconds):
    return f"{seconds * 1e6:.1f} us"


class Targets:
    def __init__(self):
        self.rows = []

    def add(self, what, measured, limit, met):
        self.rows.append((what, measured, limit, "met" if met else "not met"))

    def print(self):
        print("| target | measured | limit | |")
        print("|---|---:|---:|---|")
        for row in self.rows:
            print("| " + " | ".join(row) + " |")

    def all_met(self):
        return all(r[3] == "met" for r in self.rows)


def per_apk(args, targets):
    """apkinfo.scan against the tool's in-process cost, per typical APK: the
    tool scans the same file REPEAT times in one process on one thread (JSON
    to /dev/null), its start taken off; Python scans it REPEAT times in a loop."""
    repeat = args.repeat
    print("### apkinfo.scan per APK\n")
    print("| APK | tool, per scan | apkinfo.scan | scan + to_json() | scan / tool |")
    print("|---|---:|---:|---:|---:|")
    worst = 0.0
    tool_sum = py_sum = 0.0
    for apk in sorted(Path(args.apks).glob("typical-*.apk"), key=lambda p: int(p.stem.split("-")[1])):
        # One thread, as Python's loop: -j defaults to every core.
        tool_start = tool_time(args.tool, ["scan", "--json", "-j", "1"], args.runs)  # no input: the process alone
        tool_total = tool_time(args.tool, ["scan", "--json", "-j", "1"] + [str(apk)] * repeat, args.runs)
        tool_each = max(tool_total - tool_start, 0.0) / repeat
        path = str(apk)
        py_each = best(lambda: [apkinfo.scan(path) for _ in range(repeat)], args.runs) / repeat
        py_json = best(lambda: [apkinfo.scan(path).to_json() for _ in range(repeat)], args.runs) / repeat
        ratio = py_each / tool_each
        worst = max(worst, ratio)
        tool_sum += tool_each
        py_sum += py_each
        print(f"| {apk.name} | {us(tool_each)} | {us(py_each)} | {us(py_json)} | {ratio:.2f}x |")
    print()
    # The ten together decide: on a shared machine one figure of the ten can
    # be caught by someone else's burst; the worst is shown beside them.
    together = py_sum / tool_sum
    targets.add("apkinfo.scan / the tool's in-process cost, the ten typical APKs (all ten; worst one)",
                f"{together:.2f}x; {worst:.2f}x", "<= 1.2x", together <= 1.2)


def many(args, targets, corpus):
    print(f"### scan_many over the 1,000-APK corpus ({cores_text()})\n")
    print("| jobs | total | per APK | speed-up |")
    print("|---:|---:|---:|---:|")
    base = None
    results = {}
    for jobs in (1, 2, 4, 8):
        t = best(lambda: sum(1 for _ in apkinfo.scan_many(corpus, jobs=jobs)), args.runs)
        results[jobs] = t
        base = base or t
        print(f"| {jobs} | {ms(t)} | {us(t / len(corpus))} | {base / t:.2f}x |")
    print()
    ratio = results[1] / results[8]
    targets.add(f"scan_many(jobs=8) / jobs=1, 1,000 APKs ({cores_text()})", f"{ratio:.2f}x", ">= 6x on 8 idle cores",
                ratio >= 6)


def dask_runs(args, targets, corpus_dir, count):
    import distributed

    from apkinfo.dask import __main__ as command

    print(f"### python3 -m apkinfo.dask over the 1,000-APK corpus ({cores_text()})\n")
    print("| workers | the command's run on a started cluster | per APK | apkinfo scan -r -j N | overhead per APK |")
    print("|---:|---:|---:|---:|---:|")
    times = {}
    overheads = {}
    for workers in (1, 4):
        with distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, host="127.0.0.1",
                                      dashboard_address="127.0.0.1:0", silence_logs=logging.ERROR) as cluster:
            ns = command._parser().parse_args(["--scheduler", cluster.scheduler_address, "-r", str(corpus_dir)])

            def once():
                assert command.run(ns, io.BytesIO()) in (0, 1)

            once()  # the workers import apkinfo once
            t = best(once, args.runs)
        tool = tool_time(args.tool, ["scan", "--json", "-r", "-j", str(workers), str(corpus_dir)], args.runs)
        times[workers] = t
        overheads[workers] = (t - tool) / count
        print(f"| {workers} | {ms(t)} | {us(t / count)} | {ms(tool)} | {us((t - tool) / count)} |")
    whole = best(lambda: subprocess.run([sys.executable, "-m", "apkinfo.dask", "--local", "4", "-r", str(corpus_dir)],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL), 1)
    print(f"\nThe whole command with `--local 4` (interpreter, imports, cluster start, run, shutdown): {whole:.2f} s.\n")
    ratio = times[1] / times[4]
    targets.add(f"Dask command, 4 workers / 1, 1,000 APKs (cluster started; {cores_text()})", f"{ratio:.2f}x", ">= 3.5x",
                ratio >= 3.5)
    worst = max(overheads.values())
    targets.add("Dask command's overhead per APK over `apkinfo scan -r -j N` (the worse of 1 and 4 workers)",
                us(worst), "<= 50 us", worst <= 50e-6)


def androguard(args, targets):
    try:
        from androguard.core.bytecodes.apk import APK
    except ImportError:
        print("androguard is not installed (Debian's androguard): its comparison is left out\n")
        return
    logging.disable(logging.WARNING)
    print("### Against androguard's Python API (package, version code, certificate MD5)\n")
    print("| APK | androguard | apkinfo.scan | androguard / apkinfo |")
    print("|---|---:|---:|---:|")
    ratios = []
    for apk in sorted(Path(args.apks).glob("typical-*.apk"), key=lambda p: int(p.stem.split("-")[1])):
        path = str(apk)

        def theirs():
            a = APK(path)
            der = a.get_certificate_der(a.get_signature_names()[0])
            return a.get_package(), a.get_androidversion_code(), hashlib.md5(der).hexdigest()

        r = apkinfo.scan(path).records[0]
        assert theirs() == (r.package_name, r.version_code, r.cert_digest), path
        t_theirs = best(theirs, max(1, args.runs // 2))
        t_ours = best(lambda: [apkinfo.scan(path) for _ in range(50)], args.runs) / 50
        ratios.append(t_theirs / t_ours)
        print(f"| {apk.name} | {ms(t_theirs)} | {us(t_ours)} | {t_theirs / t_ours:.0f}x |")
    print()
    ratios.sort()
    print(f"androguard takes {ratios[0]:.0f}x to {ratios[-1]:.0f}x as long per APK (median {ratios[len(ratios) // 2]:.0f}x).\n")


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--tool", required=True, help="the apkinfo tool of the same build")
    p.add_argument("--apks", required=True, help="the folder bench/make-apks.sh made")
    p.add_argument("--runs", type=int, default=5)
    p.add_argument("--repeat", type=int, default=200, help="scans per APK and run in the per-APK table")
    p.add_argument("--skip", action="append", default=[], choices=["apk", "many", "dask", "androguard"])
    args = p.parse_args()
    corpus_dir = Path(args.apks) / "corpus"
    corpus = sorted(str(f) for f in corpus_dir.iterdir())
    print(f"{len(corpus)} APKs in the corpus; {cores_text()} at the start (of {os.cpu_count()}); "
          f"apkinfo {apkinfo.__version__}\n")
    targets = Targets()
    if "apk" not in args.skip:
        per_apk(args, targets)
    if "many" not in args.skip:
        many(args, targets, corpus)
    if "dask" not in args.skip:
        dask_runs(args, targets, corpus_dir, len(corpus))
    if "androguard" not in args.skip:
        androguard(args, targets)
    print(f"At the end: {cores_text()}.\n")
    targets.print()
    return 0 if targets.all_met() else 2


if __name__ == "__main__":
    sys.exit(main())
