"""Cameras as Python objects: settings as properties, frames as NumPy arrays.

Every call goes to liborvane.so, whose functions may be called from any
thread; this module adds only the state of its own (the running stream and
whether the camera is closed), kept under one lock per camera.
"""
import ctypes
import os
import select
import threading
import time
import weakref

import numpy as np

from . import _lib
from .errors import Error, NO_DEVICE, NO_FRAME, STREAM_LOST, PARAMETER
from .virtual import VirtualHost

# Output layout of each colour depth: (sample type, channels).
_LAYOUT = {8: (np.uint8, 1), 16: (np.uint16, 1), 24: (np.uint8, 3), 32: (np.uint8, 4),
           48: (np.uint16, 3), 64: (np.uint16, 4)}

# Still-image formats by file extension.
_FORMATS = {".bmp": 0, ".raw": 1, ".jpg": 2, ".jpeg": 2, ".png": 5, ".tif": 6, ".tiff": 6}

# Frame notices without a frame carry one of these codes in lParam.
_NOTICE_BUFFER = 5
_NOTICE_NOT_READ = 8


def _stride(width, bits):
    return (width * bits // 8 + 3) & ~3


def _image_bytes(width, height, bits):
    return _stride(width, bits) * height


def _as_image(raw, width, height, bits):
    """A view of a padded DIB buffer (uint8, top-down rows) as an H x W (x C) array."""
    dtype, channels = _LAYOUT[bits]
    rows = raw.reshape(height, _stride(width, bits))[:, : width * bits // 8]
    image = rows.view(dtype) if dtype != np.uint8 else rows
    return image.reshape(height, width, channels) if channels > 1 else image


class Frame:
    """One delivered frame: `array` (read-only view), its `number` in the
    stream (1, 2, ...), the camera's frame rate `fps` and the rate measured by
    this module since the stream began (`rate`)."""

    __slots__ = ("array", "number", "fps", "rate", "timestamp")

    def __init__(self, array, number, fps, rate, timestamp):
        self.array = array
        self.number = number
        self.fps = fps
        self.rate = rate
        self.timestamp = timestamp

    def __array__(self, dtype=None, copy=None):
        return self.array if dtype is None else self.array.astype(dtype)

    @property
    def shape(self):
        return self.array.shape

    def __repr__(self):
        return "<Frame %d %s %s fps=%.1f>" % (self.number, self.array.shape, self.array.dtype,
                                              self.fps)


class _Filter:
    """A property backed by Orvane_SetFilterValue / Orvane_GetFilterValue."""

    def __init__(self, ident, doc):
        self.ident = ident
        self.__doc__ = doc

    def __get__(self, cam, owner=None):
        if cam is None:
            return self
        return cam._get_filter(self.ident)

    def __set__(self, cam, value):
        cam._call("Orvane_SetFilterValue", self.ident, int(value))


class _Fpga:
    """FPGA registers as a mapping: cam.fpga[0x3C], cam.fpga[0x3C] = 1."""

    def __init__(self, cam):
        self._cam = cam

    def __getitem__(self, address):
        return self._cam._get_value("Orvane_Fpga_ReadRegister", int(address))

    def __setitem__(self, address, value):
        self._cam._call("Orvane_Fpga_WriteRegister", int(address), int(value))


def _release(lib, handle, window, host):
    """Finaliser: releases what a camera holds (also when it is collected)."""
    if handle:
        lib.Orvane_Release(handle)
    if window:
        lib.OrvanePlatform_DestroyWindow(window)
    if host is not None:
        host.close()


def list_cameras():
    """Names of the attached cameras ("OrvaneVK7A-USB3-T2 #n" style)."""
    lib = _lib.load()
    window = lib.OrvanePlatform_CreateMessageWindow()
    handle = lib.Orvane_Initialize(window)
    try:
        if not handle:
            raise Error(NO_DEVICE, "Orvane_Initialize")
        names = ctypes.create_string_buffer(_lib.ENUM_ENTRIES * _lib.ENUM_ENTRY_CHARS)
        count = lib.Orvane_EnumDevice(handle, names)
        out = []
        for i in range(max(count, 0)):
            entry = names.raw[i * _lib.ENUM_ENTRY_CHARS:(i + 1) * _lib.ENUM_ENTRY_CHARS]
            out.append(entry.split(b"\0", 1)[0].decode(errors="replace"))
        return out
    finally:
        if handle:
            lib.Orvane_Release(handle)
        lib.OrvanePlatform_DestroyWindow(window)


class Camera:
    """An open camera.

    `Camera()` opens the only attached camera (or the first of several),
    `Camera(index=n)` the n-th, and `Camera(virtual=True)` starts a virtual
    camera host for this process first. Use it as a context manager, or call
    close(); a camera that is garbage-collected is released too.

    Failed calls raise orvane.Error with the SDK's error code.
    """

    brightness = _Filter(1, "Brightness offset (-255..255).")
    contrast = _Filter(2, "Contrast (-255..255).")
    hue = _Filter(3, "Hue rotation in degrees (-180..180, colour modes).")
    saturation = _Filter(4, "Saturation (0..255, colour modes).")
    sharpness = _Filter(5, "Sharpness (0..255).")
    gamma = _Filter(11, "Gamma x 100 (10..400).")
    gain = _Filter(13, "Global (camera) gain.")
    gray_mode = _Filter(19, "Grey correction mode.")
    dot_filter = _Filter(102, "Defect (hot/dead pixel) repair on/off.")
    mask_filter = _Filter(103, "Flat-field (mask) correction on/off.")
    black_level = _Filter(106, "Black level (cameras that have one).")

    def __init__(self, index=None, virtual=False, product=None):
        self._lock = threading.RLock()
        self._lib = _lib.load()
        self._host = VirtualHost(product=product) if virtual else None
        self._streaming = False
        self.last_error = 0
        self._window = self._lib.OrvanePlatform_CreateMessageWindow()
        self._handle = self._lib.Orvane_Initialize(self._window)
        self._finalizer = weakref.finalize(self, _release, self._lib, self._handle, self._window,
                                           self._host)
        if not self._handle:
            self._finalizer()
            raise Error(NO_DEVICE, "Orvane_Initialize")
        try:
            if index is None:
                # The SDK opens a lone camera by itself; with several, the
                # first is taken.
                if self._lib.Orvane_EnumDevice(self._handle, None) <= 0:
                    self._drain()
                    raise Error(NO_DEVICE, "Camera", "no camera attached")
                index = 0
            self._call("Orvane_SetDeviceNumber", int(index))
            # Scripts run headless: frames come to Python, not to a window
            # of the SDK (which would need a display).
            self._call("Orvane_SetPreviewWindow", None, 0, 0, 0, 0)
        except BaseException:
            self.close()
            raise
        self.fpga = _Fpga(self)

    # ---- lifetime --------------------------------------------------------------

    def close(self):
        """Stops acquisition and releases the session (idempotent)."""
        with self._lock:
            self._streaming = False
            self._finalizer()

    @property
    def closed(self):
        return not self._finalizer.alive

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    @property
    def host(self):
        """The VirtualHost of a camera opened with virtual=True, else None."""
        return self._host

    # ---- calls and errors -------------------------------------------------------

    def _h(self):
        if not self._finalizer.alive:
            raise Error(PARAMETER, None, "the camera is closed")
        return self._handle

    def _drain(self):
        """Takes the newest recorded code and empties the rest of the history."""
        newest = 0
        while True:
            code = self._lib.Orvane_GetLastError(self._handle)
            if code == 0:
                return newest
            if newest == 0:
                newest = code

    def _fail(self, name, detail=None):
        code = self._drain() or NO_FRAME
        self.last_error = code
        raise Error(code, name, detail)

    def _call(self, name, *args):
        """Calls an export that returns 1/0 and raises on 0."""
        if getattr(self._lib, name)(self._h(), *args) == 0:
            self._fail(name)
        return 1

    def _get_value(self, name, *args):
        # Some getters write the flag only when they fail: start from success.
        ok = ctypes.c_int(1)
        value = getattr(self._lib, name)(self._h(), *args, ctypes.byref(ok))
        if not ok.value:
            self._fail(name)
        return value

    def _get_filter(self, ident):
        return self._get_value("Orvane_GetFilterValue", ident)

    # ---- information and settings ----------------------------------------------

    def info(self):
        """Sensor size and ranges as a dict."""
        info = _lib.CameraInfo()
        info.size = ctypes.sizeof(_lib.CameraInfo)
        self._call("Orvane_GetCameraInfo", ctypes.byref(info))
        return {name: getattr(info, name) for name, _ in _lib.CameraInfo._fields_
                if name not in ("size", "reserved")}

    # Exposure travels in units of 100 microseconds (filter 18), which every
    # camera of the family takes.
    @property
    def exposure_ms(self):
        """Exposure time in milliseconds (0.1 ms steps)."""
        return self._get_filter(18) / 10.0

    @exposure_ms.setter
    def exposure_ms(self, ms):
        self._call("Orvane_SetFilterValue", 18, int(round(float(ms) * 10)))

    @property
    def color_mode(self):
        """Bits per output pixel: 8, 16 (grey), 24, 32, 48, 64 (colour).

        Only the grey depths 8 and 16 can be set; colour cameras take their
        colour mode from the stored settings of their slot."""
        return self._lib.Orvane_GetColorMode(self._h())

    @color_mode.setter
    def color_mode(self, bits):
        self._call("Orvane_SetColorMode", int(bits))

    @property
    def depth(self):
        """Bits per sample: 8 or 16."""
        return 16 if self.color_mode in (16, 48, 64) else 8

    @depth.setter
    def depth(self, bits):
        # The SDK switches between the two grey depths; colour modes come
        # from the camera slot's stored settings.
        self.color_mode = bits

    @property
    def mirror(self):
        """(horizontal, vertical) software mirroring."""
        h = self._h()
        return (bool(self._lib.Orvane_GetMirrorH(h)), bool(self._lib.Orvane_GetMirrorV(h)))

    @mirror.setter
    def mirror(self, value):
        horizontal, vertical = value
        self._call("Orvane_SetMirrorH", int(bool(horizontal)))
        self._call("Orvane_SetMirrorV", int(bool(vertical)))

    @property
    def window(self):
        """Capture window (width, height)."""
        h = self._h()
        return (self._lib.Orvane_Width(h), self._lib.Orvane_Height(h))

    @window.setter
    def window(self, size):
        width, height = size
        self._call("Orvane_SetCaptureWindow", int(width), int(height))

    @property
    def temperature(self):
        return self._get_value("Orvane_GetTemperatureEx")

    def read_register(self, address):
        """A camera (sensor) register."""
        return self._get_value("Orvane_ReadRegisterEx", int(address)) & 0xFFFFFFFF

    def write_register(self, address, value):
        self._call("Orvane_WriteRegisterEx", int(address), int(value) & 0xFFFFFFFF)

    def rom_id(self, address=0):
        return self._get_value("Orvane_ReadSromID", int(address))

    # ---- frames -----------------------------------------------------------------

    def _new_buffer(self):
        width, height = self.window
        bits = self.color_mode
        if bits not in _LAYOUT or width <= 0 or height <= 0:
            self._fail("Orvane_GetColorMode")
        return np.empty(_image_bytes(width, height, bits), dtype=np.uint8), width, height, bits

    def snap(self):
        """One new frame as an array (top row first)."""
        raw, width, height, bits = self._new_buffer()
        self._call("Orvane_SnapShot", raw.ctypes.data_as(ctypes.c_void_p), raw.size, 1)
        return _as_image(raw, width, height, bits)

    def stream(self, count=None, timeout=5.0, copy=False):
        """Frames as they arrive, driven by the SDK's frame notices.

        Yields Frame objects. Frames land in two buffers this module owns, in
        turn: a yielded frame's array stays as it is until two more frames
        have been taken (pass copy=True to keep every frame). Raises
        orvane.Error 13 when the camera's stream is lost, and 8 when no frame
        comes within `timeout` seconds. Leaving the loop stops the stream.
        """
        with self._lock:
            if self._streaming:
                raise Error(PARAMETER, "stream", "a stream of this camera is already running")
            self._streaming = True
        window = None
        try:
            window = self._lib.OrvanePlatform_CreateMessageWindow()
            if not window:
                raise Error(3, "OrvanePlatform_CreateMessageWindow")
            fd = self._lib.OrvanePlatform_GetEventFd(window)
            first, width, height, bits = self._new_buffer()
            buffers = [first, np.empty_like(first)]
            self._call("Orvane_CallBackPreview", window, None, 0, 1)
            yield from self._frames(window, fd, buffers, (width, height, bits), count, timeout,
                                    copy)
        finally:
            if self._finalizer.alive:
                self._lib.Orvane_StopPreview(self._handle)
            if window:
                self._lib.OrvanePlatform_DestroyWindow(window)
            with self._lock:
                self._streaming = False

    def _frames(self, window, fd, buffers, geometry, count, timeout, copy):
        width, height, bits = geometry
        poller = select.poll()
        poller.register(fd, select.POLLIN)
        msg = _lib.Message()
        start = time.monotonic()
        number = 0
        while count is None or number < count:
            deadline = time.monotonic() + timeout
            notice = None
            while notice is None:
                left = deadline - time.monotonic()
                if left <= 0:
                    self.last_error = NO_FRAME
                    raise Error(NO_FRAME, "stream", "no frame within %.1f s" % timeout)
                if not self._lib.OrvanePlatform_PeekMessage(window, ctypes.byref(msg), 1):
                    poller.poll(max(1, int(left * 1000)))
                    continue
                if msg.message != _lib.WM_FRAME:
                    continue
                if msg.wParam:
                    notice = _lib.FrameInfo.from_address(msg.wParam)
                elif msg.lParam not in (_NOTICE_BUFFER, _NOTICE_NOT_READ):
                    self._drain()
                    self.last_error = int(msg.lParam)
                    raise Error(int(msg.lParam), "stream", "the camera's stream ended")
            raw = buffers[number % 2]
            if self._lib.Orvane_GetImage(self._h(), raw.ctypes.data_as(ctypes.c_void_p),
                                         raw.size, 1) == 0:
                self._fail("Orvane_GetImage")
            number += 1
            now = time.monotonic()
            image = _as_image(raw, width, height, bits)
            image = image.copy() if copy else image.view()
            image.flags.writeable = copy
            rate = number / (now - start) if now > start else 0.0
            yield Frame(image, number, notice.fps10 / 10.0, rate, now)

    # ---- files --------------------------------------------------------------------

    def save(self, path, format=None):
        """Saves the last frame (.bmp .raw .jpg .png .tif, or format= 0..6)."""
        if format is None:
            ext = os.path.splitext(str(path))[1].lower()
            if ext not in _FORMATS:
                raise Error(PARAMETER, "save", "unknown image type %r" % ext)
            format = _FORMATS[ext]
        self._call("Orvane_SaveImage", os.fsencode(path), int(format))

    def record(self, path, seconds):
        """Records an uncompressed AVI for `seconds` and returns when it is written."""
        ms = int(round(float(seconds) * 1000))
        if ms <= 0:
            raise Error(PARAMETER, "record", "the duration must be positive")
        target = os.fsencode(path)
        self._call("Orvane_Record", target, ms, 0)
        try:
            time.sleep(ms / 1000.0)
            # The recorder ends by itself after the duration; give it a
            # moment to finish the file before the stream is stopped.
            deadline = time.monotonic() + 3.0
            while time.monotonic() < deadline and not _avi_finished(target):
                time.sleep(0.02)
        finally:
            self._lib.Orvane_StopPreview(self._h())
        if not _avi_finished(target):
            raise Error(12, "Orvane_Record", "the recording was not written")


def _avi_finished(path):
    try:
        with open(path, "rb") as f:
            head = f.read(8)
    except OSError:
        return False
    return len(head) == 8 and head[:4] == b"RIFF" and head[4:8] != b"\0\0\0\0"
