"""apkinfo.dask: a corpus of APKs scanned across a Dask cluster.

The workers read the APKs themselves, so every worker must see the paths the
client gives (a shared file system, as corpora are kept) and import apkinfo
(e.g. ``PYTHONPATH`` set for ``dask worker`` as for the client)::

    >>> from dask.distributed import Client
    >>> import apkinfo.dask
    >>> client = Client("tcp://scheduler:8786")
    >>> bag = apkinfo.dask.scan_bag(["/corpus"], recursive=True)
    >>> bag.filter(lambda r: not r["ok"]).pluck("error").frequencies().compute()

``python3 -m apkinfo.dask`` is the command over the same scan (``--help``).
"""

import json
import math
import os
import warnings
from typing import Any, Dict, Iterable, Iterator, List, Optional, Sequence, Tuple, Union

import dask.bag

import apkinfo
from apkinfo import _native

__all__ = ["expand_inputs", "scan_bag"]

# What a directory given without recursion yields, as `apkinfo scan` says it.
DIRECTORY_ERROR = "is a directory (use -r)"

# One input: its path as bytes, and the error it fails with unscanned (None
# when it is to be scanned).
Input = Tuple[bytes, Optional[str]]

_PathType = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]


def _walk(root: bytes, files: List[bytes], errors: List[str]) -> None:
    """Appends the regular files under root (links to files followed, links to
    directories not); a directory that cannot be read is told in errors."""
    pending = [root]
    while pending:
        directory = pending.pop()
        try:
            with os.scandir(directory) as entries:
                for entry in entries:
                    try:
                        if entry.is_symlink():
                            if entry.is_file():
                                files.append(entry.path)
                        elif entry.is_dir(follow_symlinks=False):
                            pending.append(entry.path)
                        elif entry.is_file(follow_symlinks=False):
                            files.append(entry.path)
                    except OSError:
                        continue
        except OSError as e:
            errors.append(f"{os.fsdecode(directory)}: cannot read the directory: {e.strerror}")


def expand_inputs(paths: Iterable[_PathType], recursive: bool = False) -> Tuple[List[Input], List[str]]:
    """The inputs ``apkinfo scan [-r]`` would scan for these arguments, in its
    order: a directory becomes, with recursive, its regular files sorted
    bytewise by path, and without, an input that fails with "is a directory
    (use -r)"; anything else stays as it is. Answers the inputs and the
    errors of directories that could not be read (what could be is listed).
    """
    inputs: List[Input] = []
    errors: List[str] = []
    for path in paths:
        if isinstance(path, (str, os.PathLike)) or isinstance(path, bytes):
            encoded = os.fsencode(path)
        else:
            raise TypeError(f"a path must be str, bytes or os.PathLike, not {type(path).__name__}")
        if not os.path.isdir(encoded):
            inputs.append((encoded, None))
        elif not recursive:
            inputs.append((encoded, DIRECTORY_ERROR))
        else:
            files: List[bytes] = []
            _walk(encoded, files, errors)
            files.sort()
            inputs.extend((f, None) for f in files)
    return inputs, errors


def _open_error(path: bytes) -> Optional[str]:
    """Why the file cannot be opened for reading, as a few words."""
    try:
        with open(path, "rb"):
            return None
    except OSError as e:
        return e.strerror or str(e)


def scan_partition(
    inputs: Sequence[Input],
    anomalies: bool = True,
    form: str = "dict",
    signers: bool = False,
    verify: bool = False,
) -> List[Any]:
    """Scans a partition of inputs on a worker. form "dict": a result
    dictionary each (``Result.to_dict()``); "json": (line, ok, why) each, the
    JSON line of ``apkinfo scan --json``, whether it succeeded, and for a file
    that could not be opened the system's reason. signers and verify are
    :func:`apkinfo.scan`'s."""
    out: List[Any] = []
    for path, preset in inputs:
        why = None
        if preset is not None:
            line, ok = _native.failure_json(path, preset, signers), False
        else:
            result = apkinfo.scan(os.fsdecode(path), anomalies=anomalies, signers=signers, verify=verify)
            line, ok = result.to_json(), result.ok
            if result.error == "cannot open":
                why = _open_error(path)
        out.append(json.loads(line) if form == "dict" else (line, ok, why))
    return out


def scan_block(
    inputs: Sequence[Input], signers: bool = False, verify: bool = False
) -> Tuple[bytes, int, List[Tuple[int, str]]]:
    """Scans a partition of inputs on a worker in one native call and answers
    its lines as one block: the JSON lines of ``apkinfo scan --json`` (each
    ended by a line break, in input order) as bytes, the number of inputs
    that failed, and (position, the system's reason) for each file that could
    not be opened. signers and verify are :func:`apkinfo.scan`'s."""
    block, failed, unopened = _native.scan_lines(list(inputs), True, signers, verify)
    reasons = [(i, _open_error(inputs[i][0])) for i in unopened]
    return block, failed, [(i, why) for i, why in reasons if why is not None]


def info_partition(inputs: Sequence[Input], verify: bool = False, digests: bool = False) -> List[Any]:
    """Summarises a partition of inputs on a worker: (line, ok, why) each, the
    JSON line of ``apkinfo info --json``, whether a package was read, and for
    a file that could not be opened the system's reason."""
    out: List[Any] = []
    for path, preset in inputs:
        why = None
        if preset is not None:
            data = {"format": 1, "path": os.fsdecode(path), "ok": False, "error": preset, "fileSize": 0}
            line = json.dumps(data, ensure_ascii=False, separators=(",", ":"))
        else:
            line = _native.info_file(path, verify, digests)
            data = json.loads(line)
            if data.get("error") == "cannot open":
                data = apkinfo._open_failure(data, path)
                why = _open_error(path)
                line = json.dumps(data, ensure_ascii=False, separators=(",", ":"))
        out.append((line, bool(data["ok"]), why))
    return out


def partition_size_for(count: int, workers: int) -> int:
    """Inputs per partition: about eight partitions per worker, so that a slow
    or lost partition holds up little, within 1 and 500 inputs."""
    if count <= 0:
        return 1
    return max(1, min(500, math.ceil(count / (max(1, workers) * 8))))


def partition_sizes(count: int, workers: int) -> List[int]:
    """The command's partitions for count inputs on workers worker threads,
    largest first: each a share of what is left (a half of it over the
    workers), at least a sixteenth of an even share so that a small one's round
    trip stays small beside its scans, within 1 and 500 inputs. The large
    ones keep the tasks few; the small ones at the end keep the workers busy
    until the last input (equal partitions left one worker scanning a whole
    partition while the others waited)."""
    workers = max(1, workers)
    smallest = max(1, min(500, math.ceil(count / (workers * 16))))
    sizes: List[int] = []
    left = count
    while left > 0:
        size = min(left, 500, max(smallest, math.ceil(left / (workers * 2))))
        sizes.append(size)
        left -= size
    return sizes


def _bag(inputs: List[Input], partition_size: int, form: str, **options: bool) -> dask.bag.Bag:
    if not inputs:
        return dask.bag.from_sequence([], npartitions=1)
    bag = dask.bag.from_sequence(inputs, partition_size=partition_size)
    return bag.map_partitions(scan_partition, form=form, **options)


def scan_bag(
    paths: Union[_PathType, Iterable[_PathType]],
    *,
    recursive: bool = False,
    anomalies: bool = True,
    partition_size: Optional[int] = None,
    signers: bool = False,
    verify: bool = False,
) -> dask.bag.Bag:
    """A ``dask.bag.Bag`` of the result dictionaries (``Result.to_dict()``,
    the objects of ``apkinfo scan --json``) of the inputs, in input order;
    ``anomalies``, ``signers`` and ``verify`` are :func:`apkinfo.scan`'s.

    ``paths``: one path or an iterable of them; directories are expanded on
    the client as ``apkinfo scan`` does (``recursive``: their regular files;
    otherwise a failed entry "is a directory (use -r)"). ``partition_size``:
    inputs per task (default: about eight tasks per core of the cluster of
    the current client, at most 500 inputs each). Nothing runs until the bag
    is computed; the workers read the files. A directory that cannot be read
    is warned of (``RuntimeWarning``); what could be read is scanned.
    """
    if isinstance(paths, (str, bytes, os.PathLike)):
        paths = [paths]
    if not isinstance(recursive, bool) or not isinstance(anomalies, bool):
        raise TypeError("recursive and anomalies must be True or False")
    signers, verify = apkinfo._check_views(signers, verify)
    inputs, errors = expand_inputs(paths, recursive)
    for error in errors:
        warnings.warn(error, RuntimeWarning, stacklevel=2)
    if partition_size is None:
        partition_size = partition_size_for(len(inputs), _cluster_cores())
    elif isinstance(partition_size, bool) or not isinstance(partition_size, int):
        raise TypeError("partition_size must be an int or None")
    elif partition_size < 1:
        raise ValueError(f"partition_size must be at least 1, not {partition_size}")
    return _bag(inputs, partition_size, "dict", anomalies=anomalies, signers=signers, verify=verify)


def _cluster_cores() -> int:
    """The threads of the current client's workers, or this machine's cores."""
    try:
        from distributed import get_client

        return max(1, sum(get_client().nthreads().values()))
    except (ImportError, ValueError):
        return os.cpu_count() or 1
