"""Every JSON line the tool prints on the fixtures matches its schema.

    check_outputs.py outputs TOOL FIXTURES   # runs each JSON command on every fixture
    check_outputs.py recorded DIR            # the lines other tests saw, DIR/COMMAND/*.jsonl
    check_outputs.py vocabulary SOURCE_DIR   # the failure words: code, schema, docs, manual page

A new JSON output adds its schema (schemas/NAME.schema.json) and its runs to RUNS.
"""

import os
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import apkinfo_schemas  # noqa: E402

# (schema, arguments): {files} is every fixture file, {dirs} the fixture tree
# for -r, {each} one run per fixture file.
RUNS = [
    ("scan", ["scan", "--json", "-r", "{dirs}"]),
    ("scan", ["scan", "--json", "--signers", "-r", "{dirs}"]),
    ("scan", ["scan", "--json", "--signers", "--verify", "-r", "{dirs}"]),
    ("signers", ["signers", "--json", "-r", "{dirs}"]),
    ("signers", ["signers", "--json", "--verify", "-r", "{dirs}"]),
    ("manifest", ["manifest", "--json", "-r", "{dirs}"]),
    ("info", ["info", "--json", "-r", "{dirs}"]),
    ("info", ["info", "--json", "--verify", "--digests", "-r", "{dirs}"]),
    ("reply", ["reply", "--json", "{fixtures}/tool/sample.reply", "{fixtures}/real/sample.apk", "{fixtures}/real/dsa.apk"]),
    ("reply", ["reply", "--compressed", "--json", "{fixtures}/tool/sample.reply.z", "{fixtures}/real/sample.apk"]),
]


def run(tool: str, schema: str, args, where: str) -> int:
    p = subprocess.run([tool, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
    if p.returncode not in (0, 1):
        raise AssertionError(f"`apkinfo {' '.join(args)}` exited {p.returncode}: {p.stderr.decode(errors='replace')}")
    return apkinfo_schemas.check_lines(schema, p.stdout.decode("utf-8").splitlines(), where)


def outputs(tool: str, fixtures: Path) -> int:
    files = sorted(str(f) for f in fixtures.rglob("*") if f.is_file())
    total = 0
    with tempfile.TemporaryDirectory() as scratch:
        # Inputs that fail before any reading: a directory without -r, a FIFO,
        # a missing file, and a name that is not UTF-8 (pathBytes).
        odd_name = os.path.join(os.fsencode(scratch), b"\xd3\xa6\xd3\xc3.apk")
        with open(odd_name, "wb") as f:
            f.write((fixtures / "real" / "sample.apk").read_bytes())
        fifo = os.path.join(scratch, "fifo")
        os.mkfifo(fifo)
        odd = [str(fixtures), fifo, os.path.join(scratch, "no-such.apk"), os.fsdecode(odd_name)]
        for command in ("scan", "signers", "manifest", "info"):
            total += run(tool, command, [command, "--json", *odd], f"{command} of odd inputs")
        for schema, args in RUNS:
            if "{each}" in args:
                for f in files:
                    total += run(tool, schema, [a.replace("{each}", f) for a in args], f"{args[0]} {f}")
                continue
            args = [a.replace("{dirs}", str(fixtures)).replace("{fixtures}", str(fixtures)) for a in args]
            total += run(tool, schema, args, " ".join(args[:2]))
    return total


def recorded(folder: Path) -> int:
    total = 0
    for f in sorted(folder.glob("*/*.jsonl")):
        with open(f, encoding="utf-8") as lines:
            total += apkinfo_schemas.check_lines(f.parent.name, lines, str(f))
    return total


def vocabulary(source: Path) -> int:
    """The failure words of common/Failure.h are the schema's, the docs' and the manual page's."""
    import json
    import re

    code = re.findall(r'inline constexpr char k\w+\[\] = "([^"]+)";', (source / "common/Failure.h").read_text())
    schema = json.loads((source / "schemas/scan.schema.json").read_text())["$defs"]["failure"]["enum"]
    page = (source / "docs/json.md").read_text().split("## Failures")[1].split("\n## ")[0]
    docs = re.findall(r"^\| `([^`]+)` \|", page, flags=re.M)
    man = (source / "tools/apkinfo/apkinfo.1").read_text().split(".SH FAILURES")[1].split(".SH ")[0]
    listed = [w.replace("\\-", "-") for w in re.findall(r'^\.IR "([^"]+)"', man, flags=re.M)]
    for name, words in (("schemas/scan.schema.json", schema), ("docs/json.md", docs), ("apkinfo.1", listed)):
        if sorted(words) != sorted(code):
            raise AssertionError(f"the failure words of {name} are not those of common/Failure.h:\n"
                                 f"  only in {name}: {sorted(set(words) - set(code))}\n"
                                 f"  only in common/Failure.h: {sorted(set(code) - set(words))}")
    return len(code)


def main() -> int:
    try:
        if sys.argv[1] == "outputs":
            n = outputs(sys.argv[2], Path(sys.argv[3]))
        elif sys.argv[1] == "recorded":
            n = recorded(Path(sys.argv[2]))
        elif sys.argv[1] == "vocabulary":
            n = vocabulary(Path(sys.argv[2]))
        else:
            raise SystemExit(__doc__)
    except AssertionError as e:
        print(e, file=sys.stderr)
        return 1
    print(f"{n} JSON lines match their schemas" if sys.argv[1] != "vocabulary" else f"{n} failure words agree")
    return 0 if n > 0 else 1


if __name__ == "__main__":
    sys.exit(main())
