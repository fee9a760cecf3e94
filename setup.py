"""Builds the compiled part of the Python package, apkinfo._native, with the
project's CMake build, for the interpreter running this build.

APKINFO_BUILD_DIR names a build tree that already holds it (the normal build
of scripts/test), which is then only brought up to date. Without it the
checkout's normal build, build/normal (scripts/run, scripts/test), is taken
when it builds the package for an interpreter of this one's ABI, so that only
the extension's own sources are compiled; otherwise a tree of its own,
build/python-<version>, is configured with only the module's parts the package
needs (no tests, no tool) and built. pyproject.toml has the package's metadata.
"""

import glob
import os
import shutil
import subprocess
import sys
import sysconfig
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext
from setuptools.command.build_py import build_py

ROOT = Path(__file__).resolve().parent


class CMakeExtension(Extension):
    def __init__(self, name: str) -> None:
        super().__init__(name, sources=[])


def _cached(cache: Path, name: str) -> str:
    for line in cache.read_text(encoding="utf-8", errors="replace").splitlines():
        if line.startswith(name + ":"):
            return line.split("=", 1)[1]
    return ""


def _normal_tree():
    """build/normal when it makes the package for this interpreter's ABI, else None."""
    tree = ROOT / "build" / "normal"
    cache = tree / "CMakeCache.txt"
    if not cache.is_file() or _cached(cache, "APKINFO_SANITIZE") or _cached(cache, "APKINFO_BUILD_PYTHON") != "ON":
        return None
    python = _cached(cache, "APKINFO_PYTHON")
    try:
        suffix = subprocess.run([python, "-c", "import sysconfig; print(sysconfig.get_config_var('EXT_SUFFIX'))"],
                                stdout=subprocess.PIPE, check=True, text=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        return None
    return tree if suffix == sysconfig.get_config_var("EXT_SUFFIX") else None


class CMakeBuild(build_ext):
    def build_extension(self, ext: Extension) -> None:
        build = os.environ.get("APKINFO_BUILD_DIR")
        if build:
            build = Path(build).resolve()
        elif _normal_tree() is not None:
            build = _normal_tree()
        else:
            build = ROOT / "build" / f"python-{sys.version_info.major}.{sys.version_info.minor}"
            # Configured on every build, for the interpreter running this one.
            self.spawn(["cmake", "-S", str(ROOT), "-B", str(build), "-G", "Ninja",
                        "-DCMAKE_BUILD_TYPE=Release", f"-DAPKINFO_PYTHON={sys.executable}",
                        "-DAPKINFO_BUILD_PYTHON=ON", "-DAPKINFO_BUILD_TESTS=OFF",
                        "-DAPKINFO_BUILD_TOOL=OFF", "-DAPKINFO_INSTALL=OFF"])
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 1)
        self.spawn(["cmake", "--build", str(build), "--target", "apkinfo_python", "-j", jobs])
        suffix = sysconfig.get_config_var("EXT_SUFFIX")
        built = glob.glob(str(build / "python" / "apkinfo" / f"_native{suffix}"))
        if len(built) != 1:
            raise RuntimeError(f"{build} holds no apkinfo/_native{suffix} for {sys.executable} "
                               f"(it was configured for another interpreter?)")
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(built[0], target)
        # The signing view, loaded by the extension from beside it on first use.
        signing = build / "python" / "apkinfo" / "apkinfo-signing.so"
        if signing.exists():
            shutil.copy2(signing, target.parent / signing.name)
            if shutil.which("strip"):
                self.spawn(["strip", "--strip-debug", str(target.parent / signing.name)])
        # The build tree's copy keeps its debugging information; the package's need not.
        if shutil.which("strip"):
            self.spawn(["strip", "--strip-debug", str(target)])


class BuildPy(build_py):
    """The Python sources, and the JSON schemas of schemas/ as package data."""

    def run(self) -> None:
        super().run()
        out = Path(self.build_lib) / "apkinfo" / "schemas"
        out.mkdir(parents=True, exist_ok=True)
        for schema in sorted((ROOT / "schemas").glob("*.schema.json")):
            shutil.copy2(schema, out / schema.name)


# setuptools' own files go under the build tree too, never into the sources.
WORK = Path(os.environ.get("APKINFO_BUILD_DIR") or ROOT / "build") / "python-setuptools"
(WORK / "egg-info").mkdir(parents=True, exist_ok=True)

setup(
    ext_modules=[CMakeExtension("apkinfo._native")],
    cmdclass={"build_ext": CMakeBuild, "build_py": BuildPy},
    options={"build": {"build_base": str(WORK)}, "egg_info": {"egg_base": str(WORK / "egg-info")}},
)
