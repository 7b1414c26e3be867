"""A dependency-free build backend for the pure-Python `orvane` package.

pip builds packages in an isolated environment into which it would normally
download setuptools; machines that install the SDK often have no network, so
the wheel (a zip of the package plus its metadata) is made here with the
standard library alone.
"""
import base64
import hashlib
import os
import tarfile
import zipfile

try:
    import tomllib  # Python 3.11+
except ModuleNotFoundError:  # pragma: no cover - older interpreters
    tomllib = None

_ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
_PACKAGE = "orvane"


def _project():
    with open(os.path.join(_ROOT, "pyproject.toml"), "rb") as f:
        data = f.read()
    if tomllib is not None:
        return tomllib.loads(data.decode())["project"]
    # Fallback for interpreters without tomllib: the two fields needed.
    project = {}
    for line in data.decode().splitlines():
        key, _, value = line.partition("=")
        key = key.strip()
        if key in ("name", "version", "description", "requires-python") and key not in project:
            project[key] = value.strip().strip('"')
    project["dependencies"] = ["numpy"]
    project.setdefault("scripts", {})
    return project


def _dist_name(project):
    return "%s-%s" % (project["name"], project["version"])


def _metadata(project):
    lines = [
        "Metadata-Version: 2.1",
        "Name: %s" % project["name"],
        "Version: %s" % project["version"],
        "Summary: %s" % project.get("description", ""),
        "Requires-Python: %s" % project.get("requires-python", ">=3"),
    ]
    lines += ["Requires-Dist: %s" % d for d in project.get("dependencies", [])]
    readme = os.path.join(_ROOT, "README.md")
    body = ""
    if os.path.exists(readme):
        lines.append("Description-Content-Type: text/markdown")
        with open(readme, encoding="utf-8") as f:
            body = "\n" + f.read()
    return "\n".join(lines) + "\n" + body


def _package_files():
    base = os.path.join(_ROOT, _PACKAGE)
    for folder, dirs, files in os.walk(base):
        dirs[:] = [d for d in dirs if d != "__pycache__"]
        for name in sorted(files):
            if name.endswith(".py"):
                full = os.path.join(folder, name)
                yield full, os.path.relpath(full, _ROOT).replace(os.sep, "/")


def _record_line(arcname, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return "%s,sha256=%s,%d" % (arcname, digest, len(data))


def _write_wheel(wheel_directory, extra_files):
    project = _project()
    dist = _dist_name(project)
    info = "%s.dist-info" % dist
    wheel_name = "%s-py3-none-any.whl" % dist
    records = []
    path = os.path.join(wheel_directory, wheel_name)
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as wheel:

        def add(arcname, data):
            wheel.writestr(arcname, data)
            records.append(_record_line(arcname, data))

        for arcname, data in extra_files:
            add(arcname, data)
        add(info + "/METADATA", _metadata(project).encode())
        add(info + "/WHEEL", b"Wheel-Version: 1.0\nGenerator: orvane_build\n"
            b"Root-Is-Purelib: true\nTag: py3-none-any\n")
        scripts = project.get("scripts", {})
        if scripts:
            text = "[console_scripts]\n" + "".join("%s = %s\n" % kv for kv in scripts.items())
            add(info + "/entry_points.txt", text.encode())
        records.append(info + "/RECORD,,")
        wheel.writestr(info + "/RECORD", "\n".join(records) + "\n")
    return wheel_name


def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def get_requires_for_build_editable(config_settings=None):
    return []


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    files = []
    for full, arcname in _package_files():
        with open(full, "rb") as f:
            files.append((arcname, f.read()))
    return _write_wheel(wheel_directory, files)


def build_editable(wheel_directory, config_settings=None, metadata_directory=None):
    # A path file puts this folder on sys.path, so edits show at once.
    return _write_wheel(wheel_directory, [("orvane_editable.pth", (_ROOT + "\n").encode())])


def build_sdist(sdist_directory, config_settings=None):
    dist = _dist_name(_project())
    name = dist + ".tar.gz"
    with tarfile.open(os.path.join(sdist_directory, name), "w:gz") as tar:
        for rel in ["pyproject.toml", "README.md", "_build/orvane_build.py"]:
            full = os.path.join(_ROOT, rel)
            if os.path.exists(full):
                tar.add(full, arcname=dist + "/" + rel)
        for full, arcname in _package_files():
            tar.add(full, arcname=dist + "/" + arcname)
    return name
