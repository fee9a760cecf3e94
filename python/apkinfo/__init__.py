"""apkinfo: Android packages (APK files) scanned in process.

A scan opens the APK's zip archive, renders its compiled AndroidManifest.xml,
takes the package name and version code, digests the first certificate of
every META-INF/*.RSA and *.DSA signature file with MD5 and makes one keyed
record per signature, exactly as the apkinfo module and its command line tool
do::

    >>> import apkinfo
    >>> r = apkinfo.scan("tests/fixtures/real/sample.apk")
    >>> r.ok, r.records[0].package_name, r.records[0].cert_digest
    (True, 'com.example.sample', '7f2790749477824df161683d43ce4b74')

``Result.to_dict()`` is, field for field, the JSON object that
``apkinfo scan --json`` prints for the same file.

Paths are ``str`` (any name the operating system hands back, undecodable
bytes included, as ``os.fsdecode`` gives them), ``bytes`` where a function
takes only paths, or ``os.PathLike``; :func:`scan` and :func:`manifest_text`
also take the APK itself as a bytes-like object. Every function may be called
from many threads at once; scans run with the GIL released.
"""

import collections
import json
import os
import typing
from concurrent.futures import ThreadPoolExecutor
from typing import Any, Dict, Iterable, Iterator, List, NamedTuple, Optional, Sequence, Union

from . import _native
from ._info import (Digests, Feature, Info, LaunchableActivity, Library, Permission, Signing, SplitApk, SplitFinding,
                    SplitPackage, UsesPermission)
from ._native import Anomaly, Record, Result

__all__ = [
    "Anomaly",
    "Digests",
    "Feature",
    "Info",
    "LaunchableActivity",
    "Library",
    "Permission",
    "Record",
    "ReplyResult",
    "Result",
    "build_blob",
    "build_query",
    "info",
    "info_many",
    "is_zip",
    "manifest",
    "manifest_text",
    "parse_reply",
    "risk_text",
    "scan",
    "scan_many",
    "Signing",
    "SplitApk",
    "SplitFinding",
    "SplitPackage",
    "UsesPermission",
    "__version__",
]

__version__: str = _native.version

PathType = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
BytesLike = Union[bytes, bytearray, memoryview]

# The most threads scan_many runs, as `apkinfo scan -j` allows.
_MAX_JOBS = 1024


class ReplyResult(NamedTuple):
    """The cloud's answer for one blob (as ``apkinfo reply --json`` prints it).

    ``level`` is -1 and ``bits`` 0 for a blob the reply does not answer;
    ``risks`` holds the texts of the bits set, in bit order.
    """

    key: str
    level: int
    bits: int
    description: str
    risks: List[str]


def _type_name(value: object) -> str:
    return type(value).__name__


def _path_bytes(path: object, what: str = "path") -> "tuple[bytes, object]":
    """The file name's bytes for the native side, and the path as given."""
    if isinstance(path, (str, bytes)):
        value = path
    elif isinstance(path, os.PathLike):
        value = os.fspath(path)
    else:
        raise TypeError(f"{what} must be str, bytes or os.PathLike, not {_type_name(path)}")
    encoded = os.fsencode(value)
    if not encoded:
        raise ValueError(f"{what} is empty")
    if b"\0" in encoded:
        raise ValueError(f"{what} contains a NUL byte")
    return encoded, path


def _is_bytes_like(value: object) -> bool:
    if isinstance(value, (bytes, bytearray, memoryview)):
        return True
    try:
        memoryview(value)  # type: ignore[arg-type]
    except TypeError:
        return False
    return True


def _check_flag(value: object, name: str) -> bool:
    if not isinstance(value, bool):
        raise TypeError(f"{name} must be True or False, not {_type_name(value)}")
    return value


def _check_views(signers: object, verify: object) -> "tuple[bool, bool]":
    signers = _check_flag(signers, "signers")
    verify = _check_flag(verify, "verify")
    if verify and not signers:
        raise ValueError("verify=True needs signers=True (it verifies the signers' signatures)")
    return signers, verify


def scan(
    source: Union[PathType, BytesLike],
    *,
    anomalies: bool = True,
    signers: bool = False,
    verify: bool = False,
) -> Result:
    """Scans one APK and answers its :class:`Result`.

    ``source`` is a path (``str`` or ``os.PathLike``) or the APK's bytes (any
    bytes-like object: ``bytes``, ``bytearray``, ``memoryview``, ``mmap``).
    A ``bytes`` object is always the APK's content here; give a file name held
    in bytes as ``os.fsdecode(name)`` (or through :func:`scan_many`, which
    takes bytes as paths).

    With ``anomalies`` (the default, as the tool scans) the result lists the
    malformations the scan met; the records are the same either way. With
    ``signers`` it also holds the signing view (``Result.signers``, as
    ``apkinfo scan --signers``: schemes, signers, certificates, Android's
    verdict), and with ``verify`` as well every signature checked (``--verify``,
    which reads every entry). A file that is no APK, damaged or hostile, gives
    a result with ``ok`` False and ``error`` saying why; a file that cannot be
    opened gives "cannot open".
    """
    anomalies = _check_flag(anomalies, "anomalies")
    signers, verify = _check_views(signers, verify)
    if isinstance(source, (str, os.PathLike)):
        encoded, original = _path_bytes(source, "source")
        return _native.scan_file(encoded, original, anomalies, signers, verify)
    if _is_bytes_like(source):
        return _native.scan_buffer(source, anomalies, signers, verify)
    raise TypeError(f"source must be a path (str or os.PathLike) or a bytes-like object, not {_type_name(source)}")


def _usable_cores() -> int:
    """The processors this process may run on (its affinity), as the tool's -j default."""
    try:
        return max(1, len(os.sched_getaffinity(0)))
    except (AttributeError, OSError):
        return os.cpu_count() or 1


def _jobs(jobs: object) -> int:
    if jobs is None:
        return min(_usable_cores(), _MAX_JOBS)
    if isinstance(jobs, bool) or not isinstance(jobs, int):
        raise TypeError(f"jobs must be an int or None, not {_type_name(jobs)}")
    if not 1 <= jobs <= _MAX_JOBS:
        raise ValueError(f"jobs must be from 1 to {_MAX_JOBS}, not {jobs}")
    return jobs


def _results(native: Iterator[Result]) -> Iterator[Result]:
    yield from native


def scan_many(
    paths: Iterable[PathType],
    *,
    jobs: Optional[int] = None,
    anomalies: bool = True,
    signers: bool = False,
    verify: bool = False,
) -> Iterator[Result]:
    """Scans many APKs by path with native threads; yields the results in input order.

    ``paths`` may be any iterable, a generator too; it is read only as far as
    the scans have room (at most 4 x ``jobs`` inputs are held at a time), so
    memory stays bounded however long it is. Items are ``str``, ``bytes``
    (file names as ``os.listdir(b".")`` gives them) or ``os.PathLike``.
    ``jobs`` defaults to the processors the process may run on. The scans run with the GIL
    released. ``anomalies``, ``signers`` and ``verify`` are :func:`scan`'s. An
    item that is no path raises ``TypeError`` when the iteration reaches it,
    after every result before it.

    Closing the generator early (``break``) stops the threads; the inputs not
    yet scanned are dropped.
    """
    if isinstance(paths, (str, bytes, os.PathLike)):
        raise TypeError("paths must be an iterable of paths, not a single path")
    count = _jobs(jobs)
    anomalies = _check_flag(anomalies, "anomalies")
    signers, verify = _check_views(signers, verify)
    items = (_path_bytes(p) for p in iter(paths))
    return _results(_native.ScanMany(items, count, anomalies, signers, verify))


def manifest_text(source: Union[PathType, BytesLike]) -> str:
    """The APK's manifest as the module renders it: the manifest item the scan
    takes, decoded from binary XML to XML text (what ``apkinfo manifest`` prints).

    ``source`` is a path or the APK's bytes, as for :func:`scan`. Raises
    ``OSError`` when the file cannot be opened and ``ValueError`` when it holds
    no manifest that renders ("not a zip archive", "no manifest", ...).
    """
    return _manifest_call(source, _native.manifest_file, _native.manifest_buffer)


def _open_failure(data: Dict[str, Any], path: object) -> Dict[str, Any]:
    """A summary that says "cannot open", with the tool's words and detail
    for why: "is a directory (use -r)", or the system's reason."""
    error, detail = "cannot open", None
    try:
        with open(path, "rb"):  # type: ignore[call-overload]
            pass
    except IsADirectoryError:
        error = "is a directory (use -r)"
    except OSError as e:
        detail = e.strerror
    out = {k: data[k] for k in ("format", "path", "ok")}
    out["error"] = error
    if detail:
        out["errorDetail"] = detail
    out.update({k: v for k, v in data.items() if k not in out and k != "errorDetail"})
    return out


def info(source: Union[PathType, BytesLike], *, verify: bool = False, digests: bool = False) -> Info:
    """The summary of one package (``apkinfo info``): identity, label and icon
    resolved from its resources, SDK levels, permissions, features,
    libraries, components, launchable activity, native ABIs, dex files,
    signing schemes and signers, size.

    ``source`` is a path or the APK's bytes, as for :func:`scan`. ``verify``
    gives the signers' verdict (reads every entry); ``digests`` adds the MD5,
    SHA-1 and SHA-256 of the whole file. A file that is no package gives an
    :class:`Info` with ``ok`` False and ``error`` saying why.
    ``Info.to_dict()`` equals the tool's JSON line for the same file.
    """
    verify = _check_flag(verify, "verify")
    digests = _check_flag(digests, "digests")
    if isinstance(source, (str, os.PathLike)):
        encoded, original = _path_bytes(source, "source")
        data = json.loads(_native.info_file(encoded, verify, digests))
        if data.get("error") == "cannot open":
            data = _open_failure(data, original)
        return Info(data)
    if _is_bytes_like(source):
        return Info(json.loads(_native.info_buffer(source, verify, digests)))
    raise TypeError(f"source must be a path (str or os.PathLike) or a bytes-like object, not {_type_name(source)}")


def info_many(
    paths: Iterable[PathType],
    *,
    jobs: Optional[int] = None,
    verify: bool = False,
    digests: bool = False,
) -> Iterator[Info]:
    """The summaries of many packages by path, read on ``jobs`` threads (the
    GIL released); yields them in input order. ``paths`` may be any iterable;
    at most 4 x ``jobs`` inputs are held at a time. ``verify`` and
    ``digests`` are :func:`info`'s.
    """
    if isinstance(paths, (str, bytes, os.PathLike)):
        raise TypeError("paths must be an iterable of paths, not a single path")
    count = _jobs(jobs)
    verify = _check_flag(verify, "verify")
    digests = _check_flag(digests, "digests")

    def one(path: object) -> Info:
        if isinstance(path, bytes):
            path = os.fsdecode(path)
        return info(path, verify=verify, digests=digests)  # type: ignore[arg-type]

    def run() -> Iterator[Info]:
        with ThreadPoolExecutor(max_workers=count) as pool:
            pending: "collections.deque" = collections.deque()
            for path in paths:
                _path_bytes(path)
                pending.append(pool.submit(one, path))
                if len(pending) >= 4 * count:
                    yield pending.popleft().result()
            while pending:
                yield pending.popleft().result()

    return run()


def manifest(source: Union[PathType, BytesLike]) -> Dict[str, Any]:
    """The manifest as data, read from the binary XML the way Android reads
    it: the object ``apkinfo manifest --json`` prints (package, versionCode,
    versionName, SDK levels, permissions, debuggable, the application and its
    components; values keep their type, a reference stays
    ``{"reference": "@0x7f040000"}``); ``path`` is None for bytes.

    Raises ``OSError`` when the file cannot be opened and ``ValueError`` when
    it holds no manifest Android reads.
    """
    return json.loads(_manifest_call(source, _native.manifest_data_file, _native.manifest_data_buffer))


def _manifest_call(source: Union[PathType, BytesLike], of_file: Any, of_buffer: Any) -> str:
    """The text of_file (for a path) or of_buffer (for bytes) answers for
    source; OSError when the file cannot be opened, ValueError with the
    native call's reason when it fails otherwise."""
    if isinstance(source, (str, os.PathLike)):
        encoded, original = _path_bytes(source, "source")
        ok, text = of_file(encoded)
        if not ok and text == "cannot open":
            _raise_open_error(original)
    elif _is_bytes_like(source):
        ok, text = of_buffer(source)
    else:
        raise TypeError(f"source must be a path (str or os.PathLike) or a bytes-like object, not {_type_name(source)}")
    if not ok:
        raise ValueError(text)
    return text


def _raise_open_error(path: object) -> None:
    """Raises the OSError that opening path for reading gives, if any."""
    with open(path, "rb"):  # type: ignore[call-overload]
        pass


def is_zip(path: PathType) -> bool:
    """True when the file starts with a zip local header (50 4B 03 04).

    Raises ``OSError`` (``FileNotFoundError``, ``PermissionError``, ...) when
    the file cannot be opened, rather than answering False.
    """
    encoded, original = _path_bytes(path)
    if _native.is_zip(encoded):
        return True
    _raise_open_error(original)
    return False


def risk_text(mask: int) -> str:
    """The risk texts of the bits set in a 24-bit risk mask, each followed by
    ";" (``apkinfo risk``). Bits 24 to 31 have no text."""
    if isinstance(mask, bool) or not isinstance(mask, int):
        raise TypeError(f"mask must be an int, not {_type_name(mask)}")
    if not 0 <= mask <= 0xFFFFFFFF:
        raise ValueError(f"mask must be from 0 to 0xffffffff, not {mask}")
    return _native.risk_text(mask)


_RECORD_FIELDS = ("key", "packageName", "versionCode", "certDigest")


def _record(value: object, index: int) -> Record:
    if isinstance(value, Record):
        return value
    if isinstance(value, typing.Mapping):
        missing = [f for f in _RECORD_FIELDS if f not in value]
        if missing:
            raise ValueError(f"record {index} lacks {', '.join(missing)}")
        fields = [value[f] for f in _RECORD_FIELDS]
        if not all(isinstance(f, str) for f in fields):
            raise TypeError(f"record {index}: every field must be str")
        return Record(*fields)
    raise TypeError(f"record {index} must be a Record or a dict of a result's to_dict(), not {_type_name(value)}")


def build_blob(records: Union[Result, Sequence[Record], Sequence[typing.Mapping]]) -> bytes:
    """The result blob of a scan's records: exactly the bytes the module's
    ``ParseFile`` returns for the APK (it encodes the first record).

    ``records`` is a :class:`Result`, a sequence of :class:`Record`, or the
    ``records`` list of ``Result.to_dict()`` (dicts with ``key``,
    ``packageName``, ``versionCode``, ``certDigest``).
    """
    if isinstance(records, Result):
        if not records.ok:
            raise ValueError(f"the scan failed ({records.error}); it has no blob")
        records = records.records
    if isinstance(records, (str, bytes)) or not isinstance(records, typing.Sequence):
        raise TypeError(f"records must be a Result or a sequence of records, not {_type_name(records)}")
    if len(records) == 0:
        raise ValueError("records is empty; a blob holds a record")
    return _native.build_blob([_record(r, i) for i, r in enumerate(records)])


def _blob_list(blobs: object) -> list:
    if isinstance(blobs, (str, bytes, bytearray, memoryview)) or not isinstance(blobs, typing.Iterable):
        raise TypeError(f"blobs must be a sequence of blobs (bytes), not {_type_name(blobs)}")
    items = list(blobs)
    if not items:
        raise ValueError("blobs is empty")
    for i, b in enumerate(items):
        if not _is_bytes_like(b):
            raise TypeError(f"blob {i} must be bytes-like, not {_type_name(b)}")
    return items


def build_query(blobs: Sequence[BytesLike], flag: int = 0) -> bytes:
    """The cloud query packet of the blobs, in their order: the bytes
    ``apkinfo query`` writes. ``flag`` (a 32-bit signed int, as the module's
    ``BuildCloudQuery`` takes it) sets the header's host flag when it is not
    0. Raises ``ValueError`` for a blob this module did not make.
    """
    items = _blob_list(blobs)
    if isinstance(flag, bool) or not isinstance(flag, int):
        raise TypeError(f"flag must be an int, not {_type_name(flag)}")
    if not -0x80000000 <= flag <= 0x7FFFFFFF:
        raise ValueError(f"flag must fit 32 bits signed, not {flag}")
    return _native.build_query(items, flag)


def parse_reply(blobs: Sequence[BytesLike], reply: BytesLike, compressed: bool = False) -> List[ReplyResult]:
    """Decodes the cloud's reply against the blobs of the query, in the same
    order: one :class:`ReplyResult` per blob. ``compressed``: the reply is
    zlib-compressed as a whole. Raises ``ValueError`` when the reply does not
    decode (damaged, or compressed when said plain and the other way round).
    """
    items = _blob_list(blobs)
    if not _is_bytes_like(reply):
        raise TypeError(f"reply must be bytes-like, not {_type_name(reply)}")
    compressed = _check_flag(compressed, "compressed")
    answers = _native.parse_reply(items, reply, compressed)
    if answers is None:
        kind = "compressed" if compressed else "plain"
        raise ValueError(f"damaged reply (it does not decode as a {kind} reply to these blobs)")
    return [ReplyResult(*a) for a in answers]
