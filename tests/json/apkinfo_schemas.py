"""The JSON schemas of schemas/ and a check of objects against them.

Each JSON output has its schema, schemas/NAME.schema.json, named after the
command that prints it (`apkinfo NAME --json`). Works with Debian's
python3-jsonschema (4.10) and later ones.
"""

import json
import os
import warnings
from pathlib import Path
from typing import Dict, Iterable

import jsonschema

SCHEMAS = Path(os.environ.get("APKINFO_SCHEMAS", Path(__file__).resolve().parents[2] / "schemas"))

_validators: Dict[str, "jsonschema.protocols.Validator"] = {}


def _store() -> Dict[str, dict]:
    return {(SCHEMAS / f.name).resolve().as_uri(): json.loads(f.read_text(encoding="utf-8"))
            for f in SCHEMAS.glob("*.schema.json")}


def validator(name: str):
    """The validator of schemas/NAME.schema.json; AssertionError when there is none."""
    if name not in _validators:
        path = SCHEMAS / f"{name}.schema.json"
        if not path.is_file():
            raise AssertionError(f"no schema for the JSON of `apkinfo {name}`: add {path} (see docs/json.md)")
        store = _store()
        uri = path.resolve().as_uri()
        schema = store[uri]
        cls = jsonschema.validators.validator_for(schema)
        cls.check_schema(schema)
        with warnings.catch_warnings():
            # Newer releases prefer their `referencing` registry; RefResolver is what 4.10 has.
            warnings.simplefilter("ignore", DeprecationWarning)
            resolver = jsonschema.RefResolver(base_uri=uri, referrer=schema, store=store)
            _validators[name] = cls(schema, resolver=resolver, format_checker=cls.FORMAT_CHECKER)
    return _validators[name]


def check(name: str, obj, where: str = "") -> None:
    """Fails with every way obj breaks schemas/NAME.schema.json."""
    errors = sorted(validator(name).iter_errors(obj), key=lambda e: list(e.absolute_path))
    if errors:
        lines = [f"{where or 'an object'} does not match schemas/{name}.schema.json:"]
        for e in errors[:10]:
            lines.append(f"  at /{'/'.join(str(p) for p in e.absolute_path)}: {e.message}")
        raise AssertionError("\n".join(lines))


def check_lines(name: str, lines: Iterable[str], where: str = "") -> int:
    """Checks every line (one JSON object each); answers how many there were."""
    count = 0
    for number, line in enumerate(lines, 1):
        if not line.strip():
            continue
        try:
            obj = json.loads(line)
        except ValueError as e:
            raise AssertionError(f"{where} line {number} is not JSON ({e}): {line[:200]}") from None
        check(name, obj, f"{where} line {number}")
        count += 1
    return count
