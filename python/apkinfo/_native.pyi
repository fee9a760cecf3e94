# Types of apkinfo._native, the package's compiled half. Result, Record and
# Anomaly are public (re-exported by apkinfo); the functions are internal,
# called by apkinfo/__init__.py with checked arguments.
from typing import Any, Dict, Iterable, Iterator, List, Optional, Tuple, Union

version: str

class Record:
    """One record of a scan: one per signature file that yields a certificate digest."""

    key: str
    """32 lower-case hexadecimal digits: MD5 of "100_<package>_<version>_<certDigest>"."""
    package_name: str
    """The manifest's package name."""
    version_code: str
    """The manifest's version code, as text (it may be empty or not decimal)."""
    cert_digest: str
    """32 lower-case hexadecimal digits: MD5 of the signature file's first certificate."""
    def __init__(self, key: str, package_name: str, version_code: str, cert_digest: str) -> None: ...
    def to_dict(self) -> Dict[str, str]:
        """The record as in the tool's JSON: key, packageName, versionCode, certDigest."""
    def __eq__(self, other: object) -> bool: ...
    def __hash__(self) -> int: ...

class Anomaly:
    """A malformation the scan met (docs/anomalies.md lists the codes)."""

    code: str
    """Stable, e.g. "zip.crc-mismatch"."""
    where: str
    """The place, e.g. "item 2 'META-INF/CERT.RSA', offset 0x38"."""
    detail: str
    """A few words with the values seen."""
    def to_dict(self) -> Dict[str, str]: ...
    def __eq__(self, other: object) -> bool: ...
    def __hash__(self) -> int: ...

class Result:
    """The outcome of one scan; immutable, safe to share between threads, picklable."""

    @property
    def ok(self) -> bool:
        """True when the scan gave at least one record (when the module's ParseFile answers true)."""
    @property
    def error(self) -> Optional[str]:
        """Why the scan failed ("not a zip archive", "no signature file", ...); None when ok."""
    @property
    def path(self) -> Union[str, bytes, None]:
        """The path as it was given; None for a scan of bytes."""
    @property
    def records(self) -> List[Record]:
        """The records in the archive's item order; empty when the scan failed."""
    @property
    def anomalies(self) -> List[Anomaly]:
        """The malformations met, in the order met; empty when scanned with anomalies=False."""
    @property
    def signers(self) -> Optional[Dict[str, Any]]:
        """The signing view as `apkinfo scan --signers` gives it; None unless scanned with signers=True."""
    def to_dict(self) -> Dict[str, Any]:
        """The JSON object of `apkinfo scan --json` for this input, as a dict
        (path, ok, records, error when not ok, anomalies, and signers when asked
        for); path is None for bytes."""
    def to_json(self) -> str:
        """The same object as one line of JSON, without the line end."""

class ScanMany(Iterator[Result]):
    def __init__(
        self, items: Iterable[Tuple[bytes, object]], jobs: int, anomalies: bool, signers: bool, verify: bool
    ) -> None: ...
    def __iter__(self) -> "ScanMany": ...
    def __next__(self) -> Result: ...

def scan_file(path: bytes, original: object, anomalies: bool, signers: bool, verify: bool) -> Result: ...
def scan_buffer(data: Any, anomalies: bool, signers: bool, verify: bool) -> Result: ...
def failure_json(path: bytes, error: str, signers: bool) -> str: ...
def scan_lines(
    inputs: List[Tuple[bytes, Optional[str]]], anomalies: bool, signers: bool, verify: bool
) -> Tuple[bytes, int, List[int]]: ...
def manifest_file(path: bytes) -> Tuple[bool, str]: ...
def manifest_data_file(path: bytes) -> Tuple[bool, str]: ...
def manifest_data_buffer(data: Any) -> Tuple[bool, str]: ...
def info_file(path: bytes, verify: bool, digests: bool) -> str: ...
def info_buffer(data: Any, verify: bool, digests: bool) -> str: ...
def manifest_buffer(data: Any) -> Tuple[bool, str]: ...
def is_zip(path: bytes) -> bool: ...
def risk_text(mask: int) -> str: ...
def build_blob(records: List[Record]) -> bytes: ...
def build_query(blobs: List[Any], flag: int) -> bytes: ...
def parse_reply(
    blobs: List[Any], reply: Any, compressed: bool
) -> Optional[List[Tuple[str, int, int, str, List[str]]]]: ...
