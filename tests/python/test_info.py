"""apkinfo.info(), info_many() and manifest() beside the tool: every object
equals the tool's JSON line for the same file (`apkinfo info --json`,
`apkinfo manifest --json`), from a path or from bytes, after a pickle, on
every package fixture."""

import json
import pickle
from pathlib import Path

import pytest

import apkinfo
from conftest import FIXTURES, REAL, tool
import apkinfo_schemas

PACKAGES = sorted(FIXTURES.glob("summary/*.apk")) + sorted(REAL.glob("*.apk")) + sorted(REAL.glob("npm/*.apk"))
FAILING = [FIXTURES / "cert" / "leaf.der", REAL / "README.md", REAL / "no-such.apk"]


def tool_objects(command: str, *args) -> list:
    run = tool(command, "--json", *args)
    assert run.returncode in (0, 1), run.stderr
    lines = run.stdout.decode("utf-8").splitlines()
    apkinfo_schemas.check_lines(command, lines, f"apkinfo {command} --json")
    return [json.loads(line) for line in lines]


@pytest.mark.parametrize("options", [{}, {"verify": True, "digests": True}])
def test_info_is_the_tools_line(options):
    args = ["--verify", "--digests"] if options else []
    inputs = PACKAGES + FAILING
    expected = tool_objects("info", *args, *[str(p) for p in inputs])
    assert len(expected) == len(inputs)
    for path, want in zip(inputs, expected):
        got = apkinfo.info(str(path), **options)
        assert got.to_dict() == want, path
        assert pickle.loads(pickle.dumps(got)).to_dict() == want
        if path.is_file():
            memory = apkinfo.info(path.read_bytes(), **options).to_dict()
            assert memory == {**want, "path": None}, path
    many = list(apkinfo.info_many([str(p) for p in inputs], jobs=3, **options))
    assert [i.to_dict() for i in many] == expected


def test_typed_fields():
    i = apkinfo.info(FIXTURES / "summary" / "labels.apk", digests=True)
    assert i.ok and i.package == "org.example.labels" and i.version_code == 314
    assert i.version_name == "3.1.4-beta" and i.label == "Fixture Labels"
    assert i.labels["fr-CA"] == "Étiquettes (Canada)"
    assert i.icons[480] == "res/drawable-xxhdpi-v4/icon.png"
    assert apkinfo.UsesPermission("android.permission.WRITE_EXTERNAL_STORAGE", 18, False) in i.uses_permissions
    assert apkinfo.UsesPermission("android.permission.CAMERA", None, True) in i.uses_permissions
    assert apkinfo.Feature(None, True, "0x00020000") in i.uses_features
    assert i.uses_libraries == [apkinfo.Library("org.apache.http.legacy", False)]
    assert i.launchable_activity == apkinfo.LaunchableActivity("org.example.labels.Main", "Labels Main")
    assert i.native_abis == ["arm64-v8a", "x86_64"] and i.dex_count == 2
    assert i.signing.schemes == ["v1", "v2"] and i.signing.verdict == "not verified"
    assert len(i.digests.sha256) == 64 and i.file_size == (FIXTURES / "summary" / "labels.apk").stat().st_size
    with pytest.raises(AttributeError):
        i.package = "x"
    failed = apkinfo.info(REAL / "README.md")
    assert not failed.ok and failed.error.startswith("not a zip archive") and failed.package is None


def test_manifest_is_the_tools_line():
    inputs = [p for p in PACKAGES]
    expected = tool_objects("manifest", *[str(p) for p in inputs])
    for path, want in zip(inputs, expected):
        assert apkinfo.manifest(str(path)) == want, path
        assert apkinfo.manifest(path.read_bytes()) == {**want, "path": None}
    with pytest.raises(ValueError, match="not a zip archive"):
        apkinfo.manifest(REAL / "README.md")
    with pytest.raises(FileNotFoundError):
        apkinfo.manifest(REAL / "no-such.apk")


def test_argument_errors():
    with pytest.raises(TypeError):
        apkinfo.info(42)
    with pytest.raises(TypeError):
        apkinfo.info(REAL / "sample.apk", verify="yes")
    with pytest.raises(TypeError):
        apkinfo.info_many(str(REAL / "sample.apk"))
    with pytest.raises(ValueError):
        list(apkinfo.info_many([REAL / "sample.apk"], jobs=0))


def test_split_package_objects():
    containers = [FIXTURES / "splits" / name for name in ("app.apks", "app.xapk", "otherkey.apks")]
    for path, want in zip(containers, tool_objects("info", "--verify", *[str(p) for p in containers])):
        assert apkinfo.info(path, verify=True).to_dict() == {**want, "path": str(path)}
        assert apkinfo.info(path.read_bytes(), verify=True).to_dict() == {**want, "path": None}
    i = apkinfo.info(FIXTURES / "splits" / "otherkey.apks", verify=True)
    assert i.package == "com.example.splits" and i.version_code == 3
    p = i.split_package
    assert p.format == "apks" and p.base == "splits/base-master.apk" and p.verdict == "failed"
    assert [(s.name, s.split, s.kind, s.serves) for s in p.splits] == [
        ("splits/base-master.apk", None, "base", None),
        ("splits/base-fr.apk", "config.fr", "language", "fr"),
        ("splits/base-de.apk", "config.de", "language", "de"),
    ]
    assert p.splits[1].signers == p.splits[0].signers != p.splits[2].signers
    assert p.problems == [apkinfo.SplitFinding("split.signers-differ", "splits/base-de.apk",
                                               "split config.de is signed by another key than the base")]
    assert i.stamp_signer == "4a57a1c77a494bf33a09b05433568c02334e8fa85284eb81d159a2a2daafaffd"
    assert i.stamp_verdict == "verified"
    assert apkinfo.info(FIXTURES / "splits" / "apk" / "base.apk").split_package is None
    assert pickle.loads(pickle.dumps(p)) == p
