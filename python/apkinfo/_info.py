"""The package summary as Python objects: :class:`Info` and its parts.

An :class:`Info` is made from the JSON object of ``apkinfo info --json`` and
keeps it: ``Info.to_dict()`` gives that object back, so it equals the tool's
line for the same file by construction, and the typed attributes are read
from it. Every class here is immutable and pickles.
"""

import copy
from typing import Any, Dict, List, NamedTuple, Optional


class UsesPermission(NamedTuple):
    """A ``<uses-permission>`` (``sdk23``: ``<uses-permission-sdk-23>``)."""

    name: str
    max_sdk_version: Optional[int]
    sdk23: bool


class Permission(NamedTuple):
    """A permission the package declares; ``protection_level`` as "signature|privileged"."""

    name: str
    protection_level: Optional[str]


class Feature(NamedTuple):
    """A ``<uses-feature>``; ``name`` is None for one that gives only the GL ES version ("0x00020000")."""

    name: Optional[str]
    required: bool
    gl_es_version: Optional[str]


class Library(NamedTuple):
    """A ``<uses-library>``."""

    name: str
    required: bool


class LaunchableActivity(NamedTuple):
    """The activity a launcher starts; ``label`` is its own (None when it has none)."""

    name: str
    label: Optional[str]


class Signing(NamedTuple):
    """The schemes present ("v1", "v2", "v3", "v3.1"), the SHA-256 of the
    certificates Android takes as the signers, and the verdict ("verified",
    "failed", "unsigned", or "not verified" unless verified)."""

    schemes: List[str]
    signers: List[str]
    verdict: str


class SplitApk(NamedTuple):
    """One APK of a split package: its entry's name (a file's path for a set),
    size, whether it was read in place, and, when it reads (``problem`` None),
    its split name (None for the base), kind ("base", "language", "density",
    "abi", "config", "feature"), what it serves, package, version code, the
    SHA-256 of its signers' certificates, its verdict (at the base's minimum
    SDK), and its own resource table's locales and densities and native ABIs."""

    name: str
    size: int
    stored: bool
    split: Optional[str]
    kind: Optional[str]
    serves: Optional[str]
    package: Optional[str]
    version_code: Optional[int]
    signers: List[str]
    verdict: Optional[str]
    locales: List[str]
    densities: List[int]
    native_abis: List[str]
    problem: Optional[str]


class SplitFinding(NamedTuple):
    """A finding about a split package: its code ("split.signers-differ"), the
    APK it concerns (None: the whole), and what is wrong."""

    code: str
    apk: Optional[str]
    detail: str


class SplitPackage(NamedTuple):
    """A container of APKs (or an install set) read as one package: its format
    ("apks", "xapk", "apkm", "zip", "set"), its metadata as it stands (a dict,
    None without), the base's name, every APK, the containers inside it that
    were not opened, the set's verdict ("verified" only when every APK
    verifies and the set is consistent), what Android refuses (``problems``)
    and the notes (the metadata outvoted by the APKs, unsafe names)."""

    format: str
    metadata: Optional[Dict[str, Any]]
    base: Optional[str]
    splits: List[SplitApk]
    not_opened: List[str]
    verdict: str
    problems: List[SplitFinding]
    notes: List[SplitFinding]


def _split_package(p: Dict[str, Any]) -> SplitPackage:
    def finding(f: Dict[str, Any]) -> SplitFinding:
        return SplitFinding(f["code"], f["apk"], f["detail"])

    splits = [
        SplitApk(a["name"], a["size"], a["stored"], a.get("split"), a.get("kind"), a.get("serves"), a.get("package"),
                 a.get("versionCode"), list(a.get("signers", [])), a.get("verdict"), list(a.get("locales", [])),
                 list(a.get("densities", [])), list(a.get("nativeAbis", [])), a.get("problem"))
        for a in p["splits"]
    ]
    return SplitPackage(p["format"], copy.deepcopy(p["metadata"]), p["base"], splits, list(p["notOpened"]),
                        p["verdict"], [finding(f) for f in p["problems"]], [finding(f) for f in p["notes"]])


class Digests(NamedTuple):
    """The MD5, SHA-1 and SHA-256 of the whole file (with ``digests=True``)."""

    md5: str
    sha1: str
    sha256: str


class Info:
    """One package's summary (``apkinfo info``), as Android reads the package.

    ``ok`` is False when no package could be read (``error`` says why; only
    ``path``, ``file_size`` and ``digests`` are then set). Labels, icons and
    the version name are resolved from the package's resources.
    """

    __slots__ = ("_data",)

    def __init__(self, data: Dict[str, Any]) -> None:
        if not isinstance(data, dict) or "ok" not in data:
            raise TypeError("an Info is made from the JSON object of `apkinfo info --json`")
        object.__setattr__(self, "_data", data)

    def __setattr__(self, name: str, value: Any) -> None:
        raise AttributeError("an Info is immutable")

    def __getstate__(self) -> Dict[str, Any]:
        return self._data

    def __setstate__(self, state: Dict[str, Any]) -> None:
        object.__setattr__(self, "_data", state)

    def __reduce__(self):
        return (Info, (self._data,))

    def __eq__(self, other: object) -> bool:
        return isinstance(other, Info) and self._data == other._data

    def __hash__(self) -> int:
        return hash((self._data.get("path"), self._data.get("package"), self._data.get("fileSize")))

    def __repr__(self) -> str:
        if not self.ok:
            return f"<Info {self.path!r} failed: {self.error}>"
        return f"<Info {self.path!r} {self.package} {self.version_code} {self.version_name!r}>"

    def to_dict(self) -> Dict[str, Any]:
        """The JSON object of ``apkinfo info --json`` for this input (a copy)."""
        return copy.deepcopy(self._data)

    def _get(self, key: str, default: Any = None) -> Any:
        return self._data.get(key, default)

    @property
    def path(self) -> Optional[str]:
        return self._get("path")

    @property
    def ok(self) -> bool:
        return bool(self._data["ok"])

    @property
    def error(self) -> Optional[str]:
        return self._get("error")

    @property
    def package(self) -> Optional[str]:
        return self._get("package")

    @property
    def version_code(self) -> Optional[int]:
        return self._get("versionCode")

    @property
    def version_name(self) -> Optional[str]:
        return self._get("versionName")

    @property
    def split(self) -> Optional[str]:
        return self._get("split")

    @property
    def min_sdk_version(self) -> Optional[int]:
        return self._get("minSdkVersion")

    @property
    def target_sdk_version(self) -> Optional[int]:
        return self._get("targetSdkVersion")

    @property
    def max_sdk_version(self) -> Optional[int]:
        return self._get("maxSdkVersion")

    @property
    def label(self) -> Optional[str]:
        return self._get("label")

    @property
    def labels(self) -> Dict[str, str]:
        """Locale ("fr", "fr-CA") to label, for each locale whose label is its own."""
        return dict(self._get("labels", {}))

    @property
    def icon(self) -> Optional[str]:
        return self._get("icon")

    @property
    def icons(self) -> Dict[int, str]:
        """Density (dpi) to the icon's path."""
        return {int(k): v for k, v in self._get("icons", {}).items()}

    @property
    def uses_permissions(self) -> List[UsesPermission]:
        return [UsesPermission(p["name"], p.get("maxSdkVersion"), bool(p.get("sdk23", False)))
                for p in self._get("usesPermissions", [])]

    @property
    def permissions(self) -> List[Permission]:
        return [Permission(p["name"], p.get("protectionLevel")) for p in self._get("permissions", [])]

    @property
    def uses_features(self) -> List[Feature]:
        return [Feature(f["name"], f["required"], f.get("glEsVersion")) for f in self._get("usesFeatures", [])]

    @property
    def uses_libraries(self) -> List[Library]:
        return [Library(x["name"], x["required"]) for x in self._get("usesLibraries", [])]

    @property
    def launchable_activity(self) -> Optional[LaunchableActivity]:
        a = self._get("launchableActivity")
        return None if a is None else LaunchableActivity(a["name"], a["label"])

    @property
    def debuggable(self) -> bool:
        return bool(self._get("debuggable", False))

    @property
    def native_abis(self) -> List[str]:
        return list(self._get("nativeAbis", []))

    @property
    def dex_count(self) -> int:
        return int(self._get("dexCount", 0))

    @property
    def locales(self) -> List[str]:
        return list(self._get("locales", []))

    @property
    def densities(self) -> List[int]:
        return list(self._get("densities", []))

    @property
    def signing(self) -> Optional[Signing]:
        s = self._get("signing")
        return None if s is None else Signing(list(s["schemes"]), list(s["signers"]), s["verdict"])

    @property
    def stamp_signer(self) -> Optional[str]:
        """The SHA-256 of the source stamp signer's certificate; None without a stamp."""
        s = self._get("signing") or {}
        return s.get("stampSigner")

    @property
    def stamp_verdict(self) -> Optional[str]:
        """With ``verify=True``: "verified" or "failed" for the source stamp; None otherwise."""
        s = self._get("signing") or {}
        return s.get("stampVerdict")

    @property
    def split_package(self) -> Optional[SplitPackage]:
        """Set when the input is a container of APKs: the rest of the summary is its base's."""
        p = self._get("splitPackage")
        return None if p is None else _split_package(p)

    @property
    def file_size(self) -> int:
        return int(self._get("fileSize", 0))

    @property
    def digests(self) -> Optional[Digests]:
        d = self._get("digests")
        return None if d is None else Digests(d["md5"], d["sha1"], d["sha256"])

    @property
    def components(self) -> List[Dict[str, Any]]:
        """The components as ``apkinfo manifest --json`` gives them (dicts)."""
        return copy.deepcopy(self._get("components", []))

    @property
    def problems(self) -> List[str]:
        """What could not be resolved or read, a few words each."""
        return list(self._get("problems", []))
