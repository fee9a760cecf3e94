"""Runs every example of README.md and docs/*.md and compares what it prints.

    check_examples.py SOURCE_DIR BUILD_DIR TOOL_DIR [PAGE...]

An example is a line `    $ COMMAND` in an indented block, followed by the lines it
prints (standard output, then standard error) and, when it is not 0, `(exit status N)`;
`(on a terminal)` runs it with standard output a terminal.
The examples of a page run in order, in one scratch folder that shows the checkout
(tests/, schemas/, include/, README.md, build/normal = BUILD_DIR) with the built tool
first on PATH, so that one example may use the files an earlier one made. A fenced
```c block is saved as example.c there, for the commands that compile it.
"""

import os
import pty
import re
import subprocess
import sys
import tempfile
from pathlib import Path
from typing import List, NamedTuple

# Commands that would build or install run as what they do once built.
# scripts/run with no arguments ends in exactly this scan (scripts/run, last lines).
RUN_AS = {
    "scripts/run 2>/dev/null": "apkinfo scan tests/fixtures/real/sample.apk 2>/dev/null",
}
# The environment the pages install the package into is the build tree's
# package here (python.wheel tests the installed one).
RUN_WITH = {
    "~/apkinfo-env/bin/python ": "PYTHONPATH=build/normal/python /usr/bin/python3 ",
}
SHOWN = ["tests", "schemas", "include", "README.md", "docs", "python"]


class Example(NamedTuple):
    page: str
    line: int
    command: str
    output: List[str]
    status: int
    terminal: bool


def examples(page: Path, text: str) -> List[Example]:
    found: List[Example] = []
    current = None
    lines = text.split("\n")
    for number, line in enumerate(lines, 1):
        if line.startswith("    $ "):
            if current is not None:
                found.append(current)
            current = Example(page.name, number, line[6:], [], 0, False)
        elif current is not None and line.startswith("    ") and line.strip() != "":
            m = re.fullmatch(r"    \(exit status (\d+)\)", line)
            if m:
                current = current._replace(status=int(m.group(1)))
            elif line == "    (on a terminal)":
                current = current._replace(terminal=True)
            else:
                current.output.append(line[4:].rstrip())
        elif current is not None:
            found.append(current)
            current = None
    if current is not None:
        found.append(current)
    return found


def c_blocks(text: str) -> List[str]:
    return re.findall(r"^```c\n(.*?)^```$", text, flags=re.S | re.M)


def on_terminal(command: str, root: Path, env: dict):
    """Runs command with standard output a pseudo-terminal: its status, output and errors."""
    leader, follower = pty.openpty()
    p = subprocess.Popen(["bash", "-c", command], cwd=root, env=env, stdout=follower, stderr=subprocess.PIPE)
    os.close(follower)
    out = b""
    while True:
        try:
            chunk = os.read(leader, 65536)
        except OSError:  # the terminal's other end closed
            break
        if not chunk:
            break
        out += chunk
    os.close(leader)
    err = p.stderr.read()
    p.wait(timeout=120)
    return p.returncode, out.replace(b"\r\n", b"\n"), err


def run_page(page: Path, source: Path, build: Path, tool_dir: Path) -> List[str]:
    text = page.read_text(encoding="utf-8")
    failures = []
    with tempfile.TemporaryDirectory(prefix="apkinfo-docs-") as scratch:
        root = Path(scratch)
        for name in SHOWN:
            if (source / name).exists():
                (root / name).symlink_to(source / name)
        (root / "scripts").mkdir()
        (root / "build").mkdir()
        (root / "build" / "normal").symlink_to(build)
        for block in c_blocks(text):
            (root / "example.c").write_text(block, encoding="utf-8")
        env = dict(os.environ, PATH=f"{tool_dir}:/usr/bin:/bin", LC_ALL="C.UTF-8", PYTHONDONTWRITEBYTECODE="1")
        env.pop("PYTHONPATH", None)
        for ex in examples(page, text):
            command = RUN_AS.get(ex.command, ex.command)
            for prefix, instead in RUN_WITH.items():
                if command.startswith(prefix):
                    command = instead + command[len(prefix):]
            if ex.terminal:
                status, out, err = on_terminal(command, root, env)
            else:
                p = subprocess.run(["bash", "-c", command], cwd=root, env=env, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, timeout=120, check=False)
                status, out, err = p.returncode, p.stdout, p.stderr
            got = [line.rstrip() for line in (out + err).decode("utf-8", "replace").splitlines()]
            if got != ex.output or status != ex.status:
                report = [f"{ex.page}:{ex.line}: $ {ex.command}"]
                if status != ex.status:
                    report.append(f"  exit status {status}, the page says {ex.status}")
                if got != ex.output:
                    report.append("  the page says:")
                    report += ["    " + line for line in ex.output]
                    report.append("  it prints:")
                    report += ["    " + line for line in got]
                failures.append("\n".join(report))
    return failures


def main() -> int:
    if len(sys.argv) < 4:
        raise SystemExit(__doc__)
    source, build, tool_dir = (Path(a).resolve() for a in sys.argv[1:4])
    pages = [Path(p) for p in sys.argv[4:]] or [source / "README.md", *sorted((source / "docs").glob("*.md"))]
    failures, count = [], 0
    for page in pages:
        count += len(examples(page, page.read_text(encoding="utf-8")))
        failures += run_page(page, source, build, tool_dir)
    for f in failures:
        print(f, file=sys.stderr)
    print(f"{count - len(failures)} of {count} examples print what their page says")
    return 1 if failures or count == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
