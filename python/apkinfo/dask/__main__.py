"""python3 -m apkinfo.dask: `apkinfo scan --json` spread over a Dask cluster.

    python3 -m apkinfo.dask (--scheduler ADDRESS | --local N) [-r] [--signers [--verify]] [-o OUT.jsonl] PATH...
    python3 -m apkinfo.dask (--scheduler ADDRESS | --local N) --info [--verify] [--digests] [-r] [-o OUT.jsonl] PATH...

Writes one JSON line per input, the very lines `apkinfo scan --json [-r]
[--signers [--verify]]` (with --info: `apkinfo info --json [--verify]
[--digests]`) prints for the same arguments, in the same order. A worker that dies during
the run costs only time: the scheduler runs its tasks again elsewhere, and a
task that raises is retried.
"""

import argparse
import math
import os
import signal
import sys
import time
import uuid
from typing import BinaryIO, Dict, List, Optional

from apkinfo.dask import expand_inputs, partition_sizes

PROGRAM = "python3 -m apkinfo.dask"

# Each task that raises is run again this many times before the run fails.
TASK_RETRIES = 3

EXIT_OK, EXIT_FAILED, EXIT_USAGE = 0, 1, 2


class _Terminated(Exception):
    """SIGTERM arrived: the run stops as after an interrupt."""


def _on_sigterm(signum, frame):
    raise _Terminated()


def _error(text: str) -> None:
    sys.stderr.write(f"apkinfo.dask: {text}\n")
    sys.stderr.flush()


def _positive(text: str) -> int:
    try:
        value = int(text, 10)
    except ValueError:
        raise argparse.ArgumentTypeError(f"'{text}' is not a whole number") from None
    if not 1 <= value <= 1024:
        raise argparse.ArgumentTypeError(f"{value} is not in range 1 to 1024")
    return value


def _parser() -> argparse.ArgumentParser:
    p = argparse.ArgumentParser(
        prog=PROGRAM,
        description="Scan APKs on a Dask cluster; write the JSON Lines of `apkinfo scan --json`.",
        epilog="The workers read the files: every worker must see the paths given here "
        "(a shared file system) and import apkinfo.",
    )
    where = p.add_mutually_exclusive_group(required=True)
    where.add_argument("--scheduler", metavar="ADDRESS", help="the scheduler of a running cluster, e.g. tcp://10.0.0.5:8786")
    where.add_argument("--local", metavar="N", type=_positive, help="start a cluster of N worker processes on this machine")
    p.add_argument("-r", "--recursive", action="store_true", help="scan every regular file under each directory")
    p.add_argument("--signers", action="store_true", help="add each file's signers, as `apkinfo scan --signers`")
    p.add_argument("--verify", action="store_true", help="with --signers or --info: verify every signature")
    p.add_argument("--info", action="store_true", help="one summary per package, as `apkinfo info --json`")
    p.add_argument("--digests", action="store_true", help="with --info: the MD5, SHA-1 and SHA-256 of each file")
    p.add_argument("-o", "--output", metavar="OUT.jsonl", help="write the lines to this file (default: standard output)")
    p.add_argument("--partition-size", metavar="N", type=_positive, help="inputs per task (default: from the number of inputs and worker threads, "
                   "large tasks first and small ones at the end)")
    p.add_argument("path", nargs="+", help="APK files, or directories with -r")
    return p


class _Progress:
    """A progress line on standard error, only while it is a terminal."""

    def __init__(self, total: int) -> None:
        self.total = total
        self.done = 0
        self.start = time.monotonic()
        self.last = 0.0
        self.shown = sys.stderr.isatty()

    def add(self, n: int) -> None:
        self.done += n
        if not self.shown:
            return
        now = time.monotonic()
        if now - self.last < 0.1 and self.done < self.total:
            return
        self.last = now
        seconds = now - self.start
        rate = self.done / seconds if seconds > 0 else 0.0
        sys.stderr.write(f"\r\x1b[Kscanned {self.done}/{self.total} files, {rate:.0f} files/s")
        sys.stderr.flush()

    def clear(self) -> None:
        if self.shown:
            sys.stderr.write("\r\x1b[K")
            sys.stderr.flush()


def _client(args: argparse.Namespace):
    """The client, and the cluster it started (None for --scheduler)."""
    from distributed import Client, LocalCluster

    if args.scheduler is not None:
        return Client(args.scheduler), None
    cluster = LocalCluster(
        n_workers=args.local,
        threads_per_worker=1,
        processes=True,
        host="127.0.0.1",
        dashboard_address="127.0.0.1:0",  # the HTTP routes on a free loopback port
        silence_logs=40,  # logging.ERROR
    )
    return Client(cluster), cluster


def run(args: argparse.Namespace, out: BinaryIO) -> int:
    inputs, walk_errors = expand_inputs([os.fsencode(p) for p in args.path], args.recursive)
    for e in walk_errors:
        _error(e)
    all_ok = not walk_errors
    if not inputs:
        return EXIT_OK if all_ok else EXIT_FAILED

    from distributed import as_completed

    from apkinfo.dask import info_partition, scan_block

    client, cluster = _client(args)
    try:
        threads = max(1, sum(client.nthreads().values()))
        if args.partition_size:
            sizes = [args.partition_size] * math.ceil(len(inputs) / args.partition_size)
        else:
            sizes = partition_sizes(len(inputs), threads)
        parts = []
        at = 0
        for size in sizes:
            parts.append(inputs[at : at + size])
            at += size
        run_id = uuid.uuid4().hex
        if args.info:
            futures = [
                client.submit(info_partition, part, args.verify, args.digests,
                              key=f"apkinfo-info-{run_id}-{i}", retries=TASK_RETRIES)
                for i, part in enumerate(parts)
            ]
        else:
            futures = [
                client.submit(scan_block, part, args.signers, args.verify,
                              key=f"apkinfo-scan-{run_id}-{i}", retries=TASK_RETRIES)
                for i, part in enumerate(parts)
            ]
        index = {f.key: i for i, f in enumerate(futures)}
        progress = _Progress(len(inputs))
        shared_terminal = progress.shown and out.isatty()
        finished: Dict[int, list] = {}
        next_part = 0
        try:
            for future in as_completed(futures):
                i = index[future.key]
                finished[i] = future.result()
                future.release()
                # Results go out in input order, each partition once all
                # before it are written.
                while next_part in finished:
                    done = finished.pop(next_part)
                    if shared_terminal:
                        progress.clear()  # the lines must not land behind the progress line
                    if args.info:
                        for (line, ok, why), (path, _) in zip(done, parts[next_part]):
                            out.write(line.encode("utf-8") + b"\n")
                            if not ok:
                                all_ok = False
                            if why is not None:
                                progress.clear()
                                _error(f"{os.fsdecode(path)}: cannot open: {why}")
                    else:
                        block, failed, unopened = done  # the partition's lines as one block
                        out.write(block)
                        if failed:
                            all_ok = False
                        for k, why in unopened:
                            progress.clear()
                            _error(f"{os.fsdecode(parts[next_part][k][0])}: cannot open: {why}")
                    out.flush()
                    next_part += 1
                progress.add(len(parts[i]))
        finally:
            progress.clear()
    finally:
        client.close()
        if cluster is not None:
            cluster.close()
    return EXIT_OK if all_ok else EXIT_FAILED


def main(argv: Optional[List[str]] = None) -> int:
    parser = _parser()
    args = parser.parse_args(argv)
    if args.verify and not (args.signers or args.info):
        parser.error("--verify needs --signers or --info")
    if args.info and args.signers:
        parser.error("--info gives the signers itself; --signers is scan's")
    if args.digests and not args.info:
        parser.error("--digests needs --info")
    # Stopped by a signal, the run still ends its cluster and keeps every line
    # written so far whole.
    signal.signal(signal.SIGTERM, _on_sigterm)
    try:
        if args.output is None:
            return run(args, sys.stdout.buffer)
        with open(args.output, "wb") as out:
            return run(args, out)
    except KeyboardInterrupt:
        _error("interrupted; the lines written so far are whole")
        return 130
    except _Terminated:
        _error("terminated; the lines written so far are whole")
        return 143
    except OSError as e:
        _error(f"{e.filename or ''}: {e.strerror}" if e.strerror else str(e))
        return EXIT_FAILED


if __name__ == "__main__":
    sys.exit(main())
