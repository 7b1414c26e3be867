"""A virtual camera host (orvane-vcamd) as a child process.

The host emulates attached cameras at the wire level; the SDK in this process
sees them like real ones. Each host gets a private device folder, and this
process is pointed at it through ORVANE_USB_DIR, so examples and tests never
meet cameras of other programs.
"""
import os
import shutil
import subprocess
import tempfile
import threading

from . import _lib


def vcamd_path():
    env = os.environ.get("ORVANE_VCAMD")
    if env:
        return env
    built = os.path.join(_lib._BUILD_TREE, "emu", "orvane-vcamd")
    if os.path.exists(built):
        return built
    found = shutil.which("orvane-vcamd")
    if found:
        return found
    raise FileNotFoundError("orvane-vcamd not found (set ORVANE_VCAMD)")


class VirtualHost:
    """Runs `orvane-vcamd --stdin` and talks to it through its command lines."""

    def __init__(self, count=1, product=None, args=(), timeout=10.0):
        self.directory = tempfile.mkdtemp(prefix="orvane-usb-")
        self._lock = threading.Lock()
        self._timeout = timeout
        command = [vcamd_path(), "--stdin", "--no-control", "-d", self.directory,
                   "-n", str(count)]
        if product is not None:
            command += ["-p", hex(product)]
        command += list(args)
        self.process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True, bufsize=1)
        os.environ["ORVANE_USB_DIR"] = self.directory
        # The first answer tells that the cameras are published.
        self.command("list")

    def command(self, line):
        """Sends one command line and returns its reply lines (without "ok"/"end")."""
        with self._lock:
            if self.process.poll() is not None:
                raise RuntimeError("the virtual camera host has ended")
            self.process.stdin.write(line + "\n")
            self.process.stdin.flush()
            multiline = line.split()[0] in ("list", "log", "help")
            lines = []
            timer = threading.Timer(self._timeout, self.process.kill)
            timer.start()
            try:
                while True:
                    reply = self.process.stdout.readline()
                    if not reply:
                        raise RuntimeError("no answer from the virtual camera host to %r" % line)
                    reply = reply.rstrip("\n")
                    if reply.startswith("error"):
                        raise RuntimeError("%s: %s" % (line, reply))
                    if reply == "end":
                        return lines
                    if reply == "ok" or reply.startswith("ok "):
                        if not multiline:
                            return [reply[3:]] if reply.startswith("ok ") else []
                        continue
                    lines.append(reply)
            finally:
                timer.cancel()

    def kill(self):
        """Ends the host at once, as a crash would."""
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()

    def close(self):
        if self.process.poll() is None:
            try:
                self.process.stdin.close()  # the end of the input stops the host
                self.process.wait(timeout=5)
            except (OSError, subprocess.TimeoutExpired):
                self.kill()
        self.process.wait()
        for stream in (self.process.stdout, self.process.stderr):
            if stream:
                stream.close()
        if os.environ.get("ORVANE_USB_DIR") == self.directory:
            del os.environ["ORVANE_USB_DIR"]
        shutil.rmtree(self.directory, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
