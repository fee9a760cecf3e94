"""The package as a user installs it: `cmake --install` into a prefix, then
imported from there by Debian's Python with PYTHONPATH, outside the build tree."""

import os
import subprocess
import sys

import pytest

from conftest import REAL

BUILD = os.environ.get("APKINFO_BUILD_DIR")


@pytest.mark.skipif(BUILD is None, reason="APKINFO_BUILD_DIR names no build tree")
def test_installed_package_imports_and_scans(tmp_path):
    prefix = tmp_path / "prefix"
    subprocess.run(["cmake", "--install", BUILD, "--prefix", prefix, "--component", "python"],
                   check=True, stdout=subprocess.DEVNULL)
    site = prefix / "lib" / "python3" / "dist-packages"
    assert (site / "apkinfo" / "py.typed").exists() and (site / "apkinfo" / "_native.pyi").exists()
    env = dict(os.environ, PYTHONPATH=str(site))
    code = (
        "import apkinfo, apkinfo.dask, sys; "
        "assert apkinfo.__file__.startswith(sys.argv[1]), apkinfo.__file__; "
        "print(apkinfo.scan(sys.argv[2]).records[0].cert_digest)"
    )
    run = subprocess.run([sys.executable, "-c", code, str(site), str(REAL / "sample.apk")],
                         env=env, cwd=tmp_path, capture_output=True, text=True, check=False)
    assert run.returncode == 0, run.stderr
    assert run.stdout == "7f2790749477824df161683d43ce4b74\n"
    run = subprocess.run([sys.executable, "-m", "apkinfo.dask", "--help"], env=env, cwd=tmp_path,
                         capture_output=True, text=True, check=False)
    assert run.returncode == 0 and "--scheduler ADDRESS" in run.stdout
