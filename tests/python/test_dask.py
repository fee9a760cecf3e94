"""apkinfo.dask: scan_bag and `python3 -m apkinfo.dask` on a LocalCluster of
worker processes on 127.0.0.1, against `apkinfo scan --json [-r]`, with a
worker killed in the middle of a run."""

import logging
import os
import pty
import shutil
import signal
import subprocess
import sys
import time
from pathlib import Path

import pytest

import apkinfo.dask
from conftest import FIXTURES, REAL, apkinfo_schemas, tool_json, tool_lines

distributed = pytest.importorskip("distributed")

SLOW_PRELOAD = str(Path(__file__).with_name("slow_scan_preload.py"))
# A few dozen inputs: every file under the real fixtures, a signing-block APK,
# a directory that cannot be walked without -r... and a missing file.
CORPUS = [REAL, FIXTURES / "anomaly" / "v2only.apk", REAL / "no-such.apk"]


@pytest.fixture(scope="module")
def cluster(tmp_path_factory):
    """Two single-threaded worker processes whose scans are slowed down."""
    with distributed.LocalCluster(
        local_directory=str(tmp_path_factory.mktemp("dask")),
        n_workers=2,
        threads_per_worker=1,
        processes=True,
        host="127.0.0.1",
        dashboard_address="127.0.0.1:0",
        preload=[SLOW_PRELOAD],
        silence_logs=logging.ERROR,
    ) as c:
        yield c


@pytest.fixture
def client(cluster):
    with distributed.Client(cluster) as c:
        yield c


def command(*args, **kwargs):
    return subprocess.Popen([sys.executable, "-m", "apkinfo.dask", *map(str, args)], **kwargs)


def test_scan_bag_is_the_tools_json(client):
    want = tool_json("-r", *CORPUS)
    bag = apkinfo.dask.scan_bag(CORPUS, recursive=True, partition_size=5)
    assert bag.npartitions == -(-len(want) // 5)
    assert bag.compute() == want
    # Without recursion the directory is one failed entry, as the tool says;
    # the signing view travels as the tool's --signers gives it.
    assert apkinfo.dask.scan_bag(CORPUS).compute() == tool_json(*CORPUS)
    few = [REAL / "v1v2.apk", REAL, REAL / "no-such.apk", REAL.parent / "splits" / "app.xapk"]
    assert apkinfo.dask.scan_bag(few, signers=True, verify=True).compute() == tool_json("--signers", "--verify", *few)


def test_names_that_are_not_utf8_on_the_workers(client, tmp_path):
    corpus = os.path.join(os.fsencode(tmp_path), b"gbk-\xc4\xe3\xba\xc3")
    os.mkdir(corpus)
    for name in (b"\xd3\xa6\xd3\xc3.apk", b"caf\xe9.apk"):
        shutil.copyfile(REAL / "sample.apk", os.path.join(corpus, name))
    want = tool_json("-r", corpus)
    assert [r["ok"] for r in want] == [True, True]
    assert apkinfo.dask.scan_bag(corpus, recursive=True).compute() == want


def test_the_command_survives_a_worker_killed_mid_run(client, cluster, tmp_path):
    out = tmp_path / "out.jsonl"
    run = command("--scheduler", cluster.scheduler_address, "--partition-size", "2", "-r", "-o", out, *CORPUS,
                  stderr=subprocess.PIPE)
    victim = None
    deadline = time.monotonic() + 60
    # Once the first results are written, kill a worker that is running a scan.
    while victim is None and run.poll() is None and time.monotonic() < deadline:
        if out.exists() and out.stat().st_size > 0:
            busy = [w for w, keys in client.processing().items() if any("apkinfo-scan" in k for k in keys)]
            if busy:
                pids = client.run(os.getpid, workers=busy[:1])
                victim = pids[busy[0]]
                os.kill(victim, signal.SIGKILL)
                break
        time.sleep(0.01)
    assert victim is not None, "the run ended before a worker could be killed"
    assert run.poll() is None, "the run must still be going when the worker dies"
    _, err = run.communicate(timeout=120)
    assert run.returncode == 1, err  # as the tool's: some inputs fail
    want = tool_lines("-r", *CORPUS)
    got = out.read_text(encoding="utf-8").splitlines()
    apkinfo_schemas.check_lines("scan", got, "python3 -m apkinfo.dask")
    assert sorted(got) == sorted(want) and len(got) == len(want)
    assert victim not in client.run(os.getpid).values()


def test_local_cluster_with_progress_on_a_terminal(tmp_path):
    out = tmp_path / "out.jsonl"
    leader, follower = pty.openpty()
    run = command("--local", "2", "-r", "-o", out, *CORPUS, stderr=follower)
    os.close(follower)
    shown = b""
    while True:
        try:
            chunk = os.read(leader, 4096)
        except OSError:  # the terminal closed with the command
            break
        if not chunk:
            break
        shown += chunk
    os.close(leader)
    assert run.wait(timeout=120) == 1
    want = tool_lines("-r", *CORPUS)
    assert out.read_text(encoding="utf-8").splitlines() == want  # same lines, same order
    assert f"scanned {len(want)}/{len(want)} files".encode() in shown
    assert b"no-such.apk: cannot open: No such file or directory" in shown


@pytest.mark.parametrize(
    "args, message",
    [
        ([REAL / "sample.apk"], b"one of the arguments --scheduler --local is required"),
        (["--local", "0", REAL / "sample.apk"], b"0 is not in range 1 to 1024"),
        (["--local", "2", "--scheduler", "tcp://127.0.0.1:1", REAL], b"not allowed with argument"),
        (["--local", "2"], b"the following arguments are required: path"),
        (["--local", "2", "--digests", REAL], b"--digests needs --info"),
    ],
)
def test_usage_errors(args, message):
    run = command(*args, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    _, err = run.communicate(timeout=60)
    assert run.returncode == 2 and message in err


def test_the_command_takes_info(cluster, tmp_path):
    # The lines of `apkinfo info --json -r`, in order, from the workers;
    # a directory without -r and a missing file fail as the tool says.
    run = subprocess.run([os.environ.get("APKINFO_TOOL", "apkinfo"), "info", "--json",
                          "--digests", "-r", *map(str, CORPUS)], stdout=subprocess.PIPE, check=False)
    want = run.stdout.decode("utf-8").splitlines()
    apkinfo_schemas.check_lines("info", want, "apkinfo info --json")
    out = tmp_path / "info.jsonl"
    dask_run = command("--scheduler", cluster.scheduler_address, "--info", "--digests", "-r", "-o", out, *CORPUS,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    _, err = dask_run.communicate(timeout=120)
    assert dask_run.returncode == 1, err  # the missing file fails
    assert out.read_text(encoding="utf-8").splitlines() == want
    assert apkinfo.dask.info_partition([(os.fsencode(REAL), "is a directory (use -r)")]) == [
        (tool_info_line(REAL), False, None)]


def tool_info_line(path):
    run = subprocess.run([os.environ.get("APKINFO_TOOL", "apkinfo"), "info", "--json", str(path)],
                         stdout=subprocess.PIPE, check=False)
    return run.stdout.decode("utf-8").rstrip("\n")
