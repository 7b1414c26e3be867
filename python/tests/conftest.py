import os
import sys

import pytest

# Tests run against the package in this folder, whatever is installed.
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


@pytest.fixture(autouse=True)
def private_settings(tmp_path, monkeypatch):
    """Each test keeps its settings in a folder of its own."""
    monkeypatch.setenv("XDG_CONFIG_HOME", str(tmp_path / "config"))


@pytest.fixture
def cam():
    import orvane
    camera = orvane.Camera(virtual=True)
    yield camera
    camera.close()
