"""The cloud exchange and the risk texts, against the tool's own output."""

import json

import pytest

import apkinfo
from conftest import FIXTURES, REAL, apkinfo_schemas, tool

REPLY = FIXTURES / "tool" / "sample.reply"
REPLY_Z = FIXTURES / "tool" / "sample.reply.z"


def test_blob_is_the_tools(tmp_path):
    run = tool("scan", "--blob-dir", tmp_path, REAL / "sample.apk", REAL / "dsa.apk")
    assert run.returncode == 0
    for name in ("sample.apk", "dsa.apk"):
        result = apkinfo.scan(REAL / name)
        blob = apkinfo.build_blob(result)
        assert blob == (tmp_path / f"{result.records[0].key}.blob").read_bytes()
        assert apkinfo.build_blob(result.records) == blob
        assert apkinfo.build_blob(result.to_dict()["records"]) == blob


@pytest.mark.parametrize("flag", [0, 1, -5])
def test_query_is_the_tools(flag):
    blobs = [apkinfo.build_blob(apkinfo.scan(REAL / n)) for n in ("sample.apk", "two-signers.apk")]
    run = tool("query", "--flag", str(flag), REAL / "sample.apk", REAL / "two-signers.apk")
    assert run.returncode == 0, run.stderr
    assert apkinfo.build_query(blobs, flag) == run.stdout


@pytest.mark.parametrize("reply, compressed", [(REPLY, False), (REPLY_Z, True)])
def test_reply_is_the_tools(reply, compressed):
    inputs = [REAL / "sample.apk", REAL / "dsa.apk"]
    args = ["reply", "--json"] + (["--compressed"] if compressed else []) + [reply] + inputs
    lines = tool(*args).stdout.decode("utf-8").splitlines()
    assert apkinfo_schemas.check_lines("reply", lines, " ".join(args[:2])) == len(inputs)
    want = [json.loads(line) for line in lines]
    blobs = [apkinfo.build_blob(apkinfo.scan(p)) for p in inputs]
    got = apkinfo.parse_reply(blobs, reply.read_bytes(), compressed=compressed)
    assert [r._asdict() for r in got] == [{k: v for k, v in w.items() if k not in ("format", "input")} for w in want]
    assert got[0].level == 3 and got[1].level == -1


@pytest.mark.parametrize("mask", [0, 5, 0x800000, 0xFFFFFF, 0xFF000000])
def test_risk_text_is_the_tools(mask):
    assert apkinfo.risk_text(mask) + "\n" == tool("risk", hex(mask)).stdout.decode("utf-8")


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda b: apkinfo.build_blob([]), ValueError, "empty"),
        (lambda b: apkinfo.build_blob(apkinfo.scan(REAL / "ec.apk")), ValueError, "no signature file"),
        (lambda b: apkinfo.build_blob("key"), TypeError, "records must be"),
        (lambda b: apkinfo.build_blob([{"key": "k"}]), ValueError, "lacks packageName"),
        (lambda b: apkinfo.build_blob([("a", "b", "c", "d")]), TypeError, "record 0 must be"),
        (lambda b: apkinfo.build_query([]), ValueError, "empty"),
        (lambda b: apkinfo.build_query(b), TypeError, "sequence of blobs"),
        (lambda b: apkinfo.build_query([b, b"IKPA" + bytes(60)]), ValueError, "blob 1 is not a result blob"),
        (lambda b: apkinfo.build_query([b[:-1]]), ValueError, "blob 0 is not a result blob"),
        (lambda b: apkinfo.build_query([b], flag=2**31), ValueError, "32 bits"),
        (lambda b: apkinfo.build_query([b], flag="1"), TypeError, "flag must be"),
        (lambda b: apkinfo.parse_reply([b], REPLY_Z.read_bytes()), ValueError, "damaged reply"),
        (lambda b: apkinfo.parse_reply([b], REPLY.read_bytes(), compressed=True), ValueError, "damaged reply"),
        (lambda b: apkinfo.parse_reply([b], "reply"), TypeError, "reply must be"),
        (lambda b: apkinfo.risk_text(-1), ValueError, "mask must be from 0"),
        (lambda b: apkinfo.risk_text(2**32), ValueError, "mask must be from 0"),
        (lambda b: apkinfo.risk_text("5"), TypeError, "mask must be an int"),
    ],
)
def test_misuse_raises_a_clear_error(call, error, message):
    blob = apkinfo.build_blob(apkinfo.scan(REAL / "sample.apk"))
    with pytest.raises(error, match=message):
        call(blob)
