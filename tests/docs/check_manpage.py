"""The manual page is whole: every command, option, JSON output and failure word.

    check_manpage.py TOOL MANPAGE SCHEMAS

Takes the commands and their options from the tool's own --help, the JSON outputs
from the schemas, and the failure words from scan.schema.json, and fails on each one
the page (roff) does not describe.
"""

import json
import re
import subprocess
import sys
from pathlib import Path


def help_text(tool, *args):
    return subprocess.run([tool, *args, "--help"], stdout=subprocess.PIPE, check=True).stdout.decode()


def roff_text(page: str) -> str:
    """The page's words as a reader sees them: escapes undone, font changes dropped."""
    text = page.replace("\\-", "-").replace("\\(aq", "'").replace("\\e", "\\")
    text = re.sub(r"\\f[BIRP]", "", text)
    # .B/.I/.BR/.IR/.RB/.RI alternate their arguments without spaces.
    out = []
    for line in text.splitlines():
        m = re.match(r"^\.(B|I|BR|IR|RB|RI|BI|IB)\s+(.*)$", line)
        if m:
            words = re.findall(r'"[^"]*"|\S+', m.group(2))
            out.append("".join(w.strip('"') for w in words))
        else:
            out.append(line)
    return "\n".join(out)


def main() -> int:
    tool, page_path, schemas = sys.argv[1], Path(sys.argv[2]), Path(sys.argv[3])
    page = page_path.read_text(encoding="utf-8")
    text = roff_text(page)
    missing = []
    top = help_text(tool)
    commands = re.findall(r"^  (\w+)\s{2,}", top.split("Subcommands:")[1], flags=re.M)
    if not commands:
        missing.append("no commands found in `apkinfo --help`")
    for command in commands:
        if not re.search(rf'^\.SS "{command}\b', page, flags=re.M):
            missing.append(f"the command {command} has no section (.SS \"{command} ...\")")
        options = re.findall(r"^\s+(-[\w-]+(?:,--[\w-]+)?)", help_text(tool, command).split("Options:")[1], flags=re.M)
        for spelled in options:
            for option in spelled.split(","):
                if option in ("-h", "--help"):
                    continue
                if not re.search(rf"(?<![\w-]){re.escape(option)}(?![\w-])", text):
                    missing.append(f"{command}: the option {option}")
    for schema in sorted(schemas.glob("*.schema.json")):
        name = schema.name.split(".")[0]
        if not re.search(rf"^\.B {name}$", page.split(".SH JSON OUTPUT")[1].split(".SH ")[0], flags=re.M):
            missing.append(f"the JSON output {name} (schemas/{schema.name}) under JSON OUTPUT")
    failures = json.loads((schemas / "scan.schema.json").read_text())["$defs"]["failure"]["enum"]
    section = text.split(".SH FAILURES")[1].split(".SH ")[0]
    for words in failures:
        if words not in section:
            missing.append(f"the failure '{words}' under FAILURES")
    for heading in ("NAME", "SYNOPSIS", "DESCRIPTION", "COMMANDS", "EXIT STATUS", "EXAMPLES"):
        if f".SH {heading}" not in page:
            missing.append(f"the section {heading}")
    for m in missing:
        print(f"{page_path.name}: missing {m}", file=sys.stderr)
    print(f"{len(commands)} commands checked against {page_path.name}")
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
