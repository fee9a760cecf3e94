"""apkinfo.scan_many: input order, a lazy generator, bounded reading ahead,
misuse; and the extension called from many Python threads at once."""

import inspect
import threading

import pytest

import apkinfo
from conftest import ALL_INPUTS, REAL

INPUTS = [str(p) for p in ALL_INPUTS] * 4


@pytest.mark.parametrize("jobs", [1, 3, 8])
def test_results_in_input_order(jobs):
    want = [apkinfo.scan(p).to_dict() for p in INPUTS]
    got = apkinfo.scan_many(INPUTS, jobs=jobs)
    assert inspect.isgenerator(got)
    assert [r.to_dict() for r in got] == want


def test_paths_of_every_kind_and_the_options():
    sample = REAL / "chain.apk"
    results = list(apkinfo.scan_many([sample, str(sample), bytes(sample)], anomalies=False))
    assert [r.path for r in results] == [sample, str(sample), bytes(sample)]
    assert all(r.ok and r.anomalies == [] and r.signers is None for r in results)
    [verified] = apkinfo.scan_many([REAL / "v1v2.apk"], signers=True, verify=True)
    assert verified.to_dict() == apkinfo.scan(REAL / "v1v2.apk", signers=True, verify=True).to_dict()
    assert verified.signers["verdict"] == "verified"


def test_reads_only_a_bounded_window_ahead():
    taken = []

    def paths():
        for i in range(1000):
            taken.append(i)
            yield REAL / "sample.apk"

    results = apkinfo.scan_many(paths(), jobs=2)
    assert taken == []  # nothing is read before the first result is asked for
    first = next(results)
    assert first.ok
    assert len(taken) <= 4 * 2 + 1
    for _ in range(10):
        next(results)
    assert len(taken) <= 11 + 4 * 2 + 1
    results.close()  # stops the threads; the rest is never read
    assert len(taken) < 30


def test_a_bad_item_raises_after_the_results_before_it():
    results = apkinfo.scan_many([REAL / "sample.apk", REAL / "dsa.apk", 42, REAL / "sample.apk"], jobs=4)
    assert next(results).ok and next(results).ok
    with pytest.raises(TypeError, match="path must be"):
        next(results)


@pytest.mark.parametrize(
    "kwargs, error, message",
    [
        ({"paths": "one.apk"}, TypeError, "not a single path"),
        ({"paths": REAL / "sample.apk"}, TypeError, "not a single path"),
        ({"paths": 5}, TypeError, "not iterable"),
        ({"paths": [], "jobs": 0}, ValueError, "jobs must be from 1"),
        ({"paths": [], "jobs": 2.0}, TypeError, "jobs must be an int"),
        ({"paths": [], "jobs": True}, TypeError, "jobs must be an int"),
        ({"paths": [], "anomalies": None}, TypeError, "anomalies"),
        ({"paths": [], "verify": True}, ValueError, "needs signers=True"),
    ],
)
def test_misuse_raises_when_called(kwargs, error, message):
    with pytest.raises(error, match=message):
        apkinfo.scan_many(**kwargs)


def test_an_empty_list_gives_no_results():
    assert list(apkinfo.scan_many([])) == []


def test_many_python_threads_at_once():
    want = {str(p): apkinfo.scan(p).to_json() for p in ALL_INPUTS}
    data = {p: open(p, "rb").read() for p in want if p.endswith(".apk") and "no-such" not in p}
    blob = apkinfo.build_blob(apkinfo.scan(REAL / "sample.apk"))
    failures = []

    def work(seed):
        try:
            for round in range(15):
                for p, line in want.items():
                    assert apkinfo.scan(p).to_json() == line
                    if p in data:
                        assert apkinfo.scan(data[p]).to_dict() == dict(apkinfo.scan(p).to_dict(), path=None)
                assert [r.to_json() for r in apkinfo.scan_many(list(want), jobs=2)] == list(want.values())
                assert apkinfo.risk_text(1 << (seed % 24)).endswith(";")
                assert apkinfo.build_blob(apkinfo.scan(REAL / "sample.apk")) == blob
        except Exception as e:  # noqa: BLE001 - reported below with the thread's seed
            failures.append((seed, repr(e)))

    threads = [threading.Thread(target=work, args=(i,)) for i in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert failures == []
