"""apkinfo.scan: results equal to the tool's, from paths and bytes, any file name, hostile input, misuse."""

import io
import mmap
import os
import pickle
import shutil
import zipfile
from pathlib import Path

import pytest

import apkinfo
from conftest import ALL_INPUTS, FIXTURES, REAL, tool, tool_json


@pytest.mark.parametrize(
    "options, views",
    [
        ((), {}),
        (("--signers",), {"signers": True}),
        (("--signers", "--verify"), {"signers": True, "verify": True}),
    ],
)
def test_results_are_the_tools_json_for_every_input(options, views):
    expected = tool_json(*options, *ALL_INPUTS)
    assert len(expected) == len(ALL_INPUTS)
    for path, want in zip(ALL_INPUTS, expected):
        got = apkinfo.scan(str(path), **views)
        assert got.to_dict() == want, path
        assert got.ok is want["ok"]
        assert got.error == want.get("error")
        assert [r.to_dict() for r in got.records] == want["records"]
        assert [a.to_dict() for a in got.anomalies] == want["anomalies"]
        assert got.signers == want.get("signers")


def test_a_mapped_file_that_shrinks_gives_a_reason_not_a_signal(tmp_path):
    # An mmap is copied under a guard before the scan: whole, it scans like
    # the bytes; once its file is cut short, reading the vanished pages would
    # raise SIGBUS and end the interpreter, and the scan fails with a reason.
    path = tmp_path / "mapped.apk"
    data = (REAL / "v1v2.apk").read_bytes()
    path.write_bytes(data)
    with open(path, "r+b") as f, mmap.mmap(f.fileno(), 0) as mapped:
        whole = apkinfo.scan(memoryview(mapped), signers=True, verify=True)
        assert whole.to_dict() == apkinfo.scan(data, signers=True, verify=True).to_dict()
        os.truncate(path, 100)
        view = memoryview(mapped)
        inner = memoryview(view)
        for source in (mapped, view, inner):
            cut = apkinfo.scan(source, signers=True)
            assert not cut.ok and cut.error == "cannot read"
            assert cut.to_dict()["signers"] == {"error": "cannot read", "errorDetail": "a mapped file shrank"}
            with pytest.raises(ValueError, match=r"^cannot read$"):
                apkinfo.manifest_text(source)
        source = None
        inner.release()
        view.release()
        with pytest.raises(ValueError, match="^the buffer: cannot read$"):
            apkinfo.build_query([mapped])


@pytest.mark.parametrize("name", ["two-signers.apk", "chain.apk", "ec.apk", "nonascii.apk", "v1v2.apk"])
def test_bytes_and_path_like_sources_give_the_same_result(name):
    path = REAL / name
    by_str = apkinfo.scan(str(path), signers=True, verify=True)
    by_path = apkinfo.scan(path, signers=True, verify=True)
    data = path.read_bytes()
    for source in (data, bytearray(data), memoryview(data)):
        by_bytes = apkinfo.scan(source, signers=True, verify=True)
        assert by_bytes.path is None
        assert by_bytes.to_dict() == dict(by_str.to_dict(), path=None)
    assert by_path.to_dict() == by_str.to_dict()
    assert by_path.path == path and by_str.path == str(path)


def test_record_fields():
    r = apkinfo.scan(REAL / "two-signers.apk")
    assert r.ok and r.error is None
    assert [(x.package_name, x.version_code, x.cert_digest) for x in r.records] == [
        ("com.example.twosigners", "7", "5622f61a77944e4bd9b210db2a940eff"),
        ("com.example.twosigners", "7", "7f2790749477824df161683d43ce4b74"),
    ]
    assert r.records[0].key == "8fede579f5d6adecc8b171735ac1794b"
    assert apkinfo.scan(REAL / "nonascii.apk").records[0].package_name == "com.exämple.应用"


def test_records_from_the_signing_block():
    """Packages signed only in the APK Signing Block: the records block/expected.tsv lists."""
    rows = [line.split("\t") for line in (REAL / "block" / "expected.tsv").read_text().splitlines()]
    want = {}
    for row in rows:
        if row[0].startswith("#"):
            continue
        want.setdefault(row[0], []).append((row[5], row[6], row[7]))
    assert len(want) == 6
    for apk, records in want.items():
        got = apkinfo.scan(REAL / apk)
        assert got.ok, apk
        assert [(r.package_name, r.version_code, r.cert_digest) for r in got.records] == records, apk
        from_block = [a for a in got.anomalies if a.code == "apk.signing-block-used"]
        assert len(from_block) == (0 if apk == "block/v1v2.apk" else len(records)), apk


def test_anomalies_on_request_only():
    with_report = apkinfo.scan(REAL / "chain.apk")
    assert [a.code for a in with_report.anomalies] == [
        "cert.multiple-certificates",
        "cert.signer-not-first-certificate",
    ]
    assert with_report.anomalies[0].where == "item 2 'META-INF/CHAINED.RSA', offset 0x38"
    without = apkinfo.scan(REAL / "chain.apk", anomalies=False)
    assert without.anomalies == []
    assert without.records == with_report.records


@pytest.mark.parametrize("signers", [False, True])
def test_a_result_survives_pickling(signers):
    for path in (REAL / "chain.apk", REAL / "ec.apk", REAL / "v1v2.apk"):
        r = apkinfo.scan(path, signers=signers)
        back = pickle.loads(pickle.dumps(r))
        assert back.to_dict() == r.to_dict() and back.path == r.path
        assert back.records == r.records and back.anomalies == r.anomalies
        assert back.signers == r.signers and (r.signers is not None) == signers


# Names that are not UTF-8: GBK, Latin-1, and a lone continuation byte.
ODD_NAMES = [b"\xc4\xe3\xba\xc3.apk", b"caf\xe9.apk", b"x\x80y.apk"]


@pytest.mark.parametrize("name", ODD_NAMES)
def test_file_names_that_are_not_utf8(tmp_path, name):
    target = os.path.join(os.fsencode(tmp_path), name)
    shutil.copyfile(REAL / "sample.apk", target)
    as_str = os.fsdecode(target)  # undecodable bytes as lone surrogates
    want = tool_json(target)[0]  # the tool given the very bytes
    assert want["ok"] and bytes.fromhex(want["pathBytes"]) == target
    for source in (as_str, Path(as_str)):
        r = apkinfo.scan(source)
        assert r.to_dict() == want and r.path == source
        assert r.records[0].package_name == "com.example.sample"
    [many] = list(apkinfo.scan_many([target]))
    assert many.to_dict() == want and many.path == target
    assert apkinfo.is_zip(target) and apkinfo.is_zip(as_str)
    assert apkinfo.manifest_text(as_str) == apkinfo.manifest_text(REAL / "sample.apk")


@pytest.mark.parametrize(
    "data",
    [
        b"",
        b"PK\x03\x04",  # a local header's signature and nothing else
        b"PK\x05\x06" + b"\0" * 18,  # an empty archive: no manifest
        b"\xff" * 4096,
    ],
)
def test_hostile_bytes_fail_without_a_crash(data):
    r = apkinfo.scan(data)
    assert not r.ok and r.records == [] and r.error


def test_every_truncation_of_an_apk_fails_or_matches(sample_bytes):
    whole = apkinfo.scan(sample_bytes).records
    for n in range(0, len(sample_bytes), 97):
        r = apkinfo.scan(sample_bytes[:n])
        assert (not r.ok and r.error) or r.records == whole


def _zip_of(items):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        for name, data in items.items():
            z.writestr(name, data)
    return out.getvalue()


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda: apkinfo.scan(123), TypeError, "source must be"),
        (lambda: apkinfo.scan(None), TypeError, "source must be"),
        (lambda: apkinfo.scan(""), ValueError, "empty"),
        (lambda: apkinfo.scan("a\0b"), ValueError, "NUL"),
        (lambda: apkinfo.scan(REAL / "sample.apk", anomalies="yes"), TypeError, "anomalies"),
        (lambda: apkinfo.scan(REAL / "sample.apk", signers=1), TypeError, "signers"),
        (lambda: apkinfo.scan(REAL / "sample.apk", verify=True), ValueError, "needs signers=True"),
        (lambda: apkinfo.manifest_text(3.5), TypeError, "source must be"),
        (lambda: apkinfo.manifest_text(REAL / "README.md"), ValueError, "not a zip archive"),
        (lambda: apkinfo.manifest_text(REAL / "no-such.apk"), FileNotFoundError, "no-such"),
        (lambda: apkinfo.manifest_text(_zip_of({"a.txt": b"text"})), ValueError, "no manifest"),
        (lambda: apkinfo.is_zip(REAL / "no-such.apk"), FileNotFoundError, "no-such"),
        (lambda: apkinfo.is_zip(REAL), IsADirectoryError, "real"),
        (lambda: apkinfo.is_zip(7), TypeError, "path must be"),
    ],
)
def test_misuse_raises_a_clear_error(call, error, message):
    with pytest.raises(error, match=message):
        call()


def test_manifest_text_and_is_zip_are_the_tools():
    run = tool("manifest", REAL / "sample.apk")
    text = apkinfo.manifest_text(REAL / "sample.apk")
    assert run.stdout.decode("utf-8") == text + "\n"
    assert apkinfo.manifest_text((REAL / "sample.apk").read_bytes()) == text
    assert apkinfo.is_zip(REAL / "sample.apk")
    assert not apkinfo.is_zip(REAL / "README.md")
    assert not apkinfo.is_zip(FIXTURES / "cert" / "leaf.der")


@pytest.mark.parametrize("name", ["app.apks", "app.xapk", "app.apkm", "app.zip"])
def test_split_package_containers_give_their_base_record(name):
    """A container of APKs: the base's record, as the tool gives it, from a path and from bytes."""
    path = FIXTURES / "splits" / name
    base = apkinfo.scan(FIXTURES / "splits" / "apk" / "base.apk")
    got = apkinfo.scan(path, signers=True, verify=True)
    assert got.to_dict() == tool_json("--signers", "--verify", path)[0]
    assert [r.to_dict() for r in got.records] == [r.to_dict() for r in base.records]
    assert [a.code for a in got.anomalies if a.code == "apk.split-package-used"] == ["apk.split-package-used"]
    assert apkinfo.scan(path.read_bytes()).to_dict() == dict(apkinfo.scan(path).to_dict(), path=None)
