"""What the Python tests share: the fixtures, and the built tool to compare with."""

import json
import os
import subprocess
import sys
from pathlib import Path
from typing import List

import pytest

# The schemas' check (tests/json), for every JSON line these tests compare with.
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "json"))
import apkinfo_schemas  # noqa: E402

FIXTURES = Path(os.environ.get("APKINFO_FIXTURES", Path(__file__).resolve().parents[1] / "fixtures"))
TOOL = os.environ.get("APKINFO_TOOL", "apkinfo")
REAL = FIXTURES / "real"

# Every committed real APK, and inputs that fail in each way the tool shows.
REAL_APKS = sorted(REAL.glob("*.apk"))
FAILING = [FIXTURES / "cert" / "leaf.der", REAL / "README.md", REAL / "no-such.apk"]
ALL_INPUTS = REAL_APKS + [FIXTURES / "anomaly" / "v2only.apk"] + FAILING


def tool(*args: "str | bytes | os.PathLike") -> subprocess.CompletedProcess:
    """The tool's run with these arguments; its output as bytes."""
    return subprocess.run([TOOL, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)


def tool_json(*args: "str | bytes | os.PathLike") -> List[dict]:
    """The objects `apkinfo scan --json ARGS...` prints, in order."""
    return [json.loads(line) for line in tool_lines(*args)]


def tool_lines(*args: "str | bytes | os.PathLike") -> List[str]:
    """The lines `apkinfo scan --json ARGS...` prints."""
    run = tool("scan", "--json", *args)
    assert run.returncode in (0, 1), run.stderr
    lines = run.stdout.decode("utf-8").splitlines()
    apkinfo_schemas.check_lines("scan", lines, "apkinfo scan --json")
    return lines


@pytest.fixture
def sample_bytes() -> bytes:
    return (REAL / "sample.apk").read_bytes()
