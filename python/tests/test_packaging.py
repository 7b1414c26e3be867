import os
import shutil
import subprocess
import sys
import zipfile

import pytest

PACKAGE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(PACKAGE_DIR, "_build"))
import orvane_build  # noqa: E402


def test_wheel_holds_the_package_and_its_metadata(tmp_path):
    name = orvane_build.build_wheel(str(tmp_path))
    assert name == "orvane-1.0.0-py3-none-any.whl"
    with zipfile.ZipFile(tmp_path / name) as wheel:
        names = set(wheel.namelist())
        assert {"orvane/__init__.py", "orvane/camera.py", "orvane/_lib.py",
                "orvane-1.0.0.dist-info/METADATA", "orvane-1.0.0.dist-info/RECORD"} <= names
        assert not any("__pycache__" in n for n in names)
        metadata = wheel.read("orvane-1.0.0.dist-info/METADATA").decode()
        assert "Requires-Dist: numpy" in metadata
        record = wheel.read("orvane-1.0.0.dist-info/RECORD").decode()
        assert "orvane/camera.py,sha256=" in record


def test_pip_installs_offline(tmp_path):
    venv = tmp_path / "venv"
    made = subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)],
                          capture_output=True)
    if made.returncode != 0:
        pytest.skip("venv is not available: " + made.stderr.decode()[-200:])
    source = tmp_path / "src"
    shutil.copytree(PACKAGE_DIR, source, ignore=shutil.ignore_patterns("__pycache__", "tests"))
    python = str(venv / "bin" / "python")
    subprocess.run([python, "-m", "pip", "install", "--no-index", "--no-cache-dir", "-q",
                    str(source)], check=True, timeout=120)
    out = subprocess.run([python, "-c", "import orvane; print(orvane.__file__)"],
                         capture_output=True, text=True, check=True, cwd=str(tmp_path))
    assert str(venv) in out.stdout
