"""ctypes bindings of liborvane.so (and the platform calls it re-exports).

The library is found, in this order, through ORVANE_LIBRARY (a path), next to
a build tree this package sits in (../build/src/sdk), and on the system's
library path (liborvane.so.1, as `cmake --install` puts it).
"""
import ctypes
import ctypes.util
import os
import threading

_HERE = os.path.dirname(os.path.abspath(__file__))
_BUILD_TREE = os.path.normpath(os.path.join(_HERE, "..", "..", "build"))

c_int = ctypes.c_int
c_uint32 = ctypes.c_uint32
c_void_p = ctypes.c_void_p
c_char_p = ctypes.c_char_p
c_double = ctypes.c_double
c_int_p = ctypes.POINTER(ctypes.c_int)
Handle = ctypes.c_uint32
Hwnd = ctypes.c_void_p

WM_FRAME = 0x8002
WM_ERROR = 0x8003
WM_DEVICECHANGE = 0x0219
ENUM_ENTRIES = 10
ENUM_ENTRY_CHARS = 256


class Message(ctypes.Structure):
    _fields_ = [("window", ctypes.c_void_p), ("message", ctypes.c_uint32),
                ("wParam", ctypes.c_size_t), ("lParam", ctypes.c_ssize_t)]


class FrameInfo(ctypes.Structure):
    _fields_ = [("reserved", ctypes.c_int32), ("width", ctypes.c_int32),
                ("height", ctypes.c_int32), ("bitsPerPixel", ctypes.c_int32),
                ("fps10", ctypes.c_int32), ("padding", ctypes.c_int32),
                ("buffer", ctypes.c_void_p)]


class CameraInfo(ctypes.Structure):
    _fields_ = [("size", ctypes.c_int32), ("width", ctypes.c_int32), ("height", ctypes.c_int32),
                ("gainMin", ctypes.c_int32), ("gainMax", ctypes.c_int32),
                ("colorGainMin", ctypes.c_int32), ("colorGainMax", ctypes.c_int32),
                ("exposureMin", ctypes.c_int32), ("exposureMax", ctypes.c_int32),
                ("reserved", ctypes.c_int32), ("realExposureMin", ctypes.c_double),
                ("realExposureMax", ctypes.c_double)]


# name: (result type, argument types)
_SIGNATURES = {
    "Orvane_Initialize": (Handle, [Hwnd]),
    "Orvane_Release": (c_int, [Handle]),
    "Orvane_GetLastError": (c_int, [Handle]),
    "Orvane_GetDllVersion": (c_uint32, []),
    "Orvane_EnumDevice": (c_int, [Handle, c_char_p]),
    "Orvane_GetDeviceName": (c_int, [Handle, c_int, c_char_p, c_int]),
    "Orvane_SetDeviceNumber": (c_int, [Handle, c_int]),
    "Orvane_GetCameraInfo": (c_int, [Handle, ctypes.POINTER(CameraInfo)]),
    "Orvane_SetCaptureWindow": (c_int, [Handle, c_int, c_int]),
    "Orvane_Width": (c_int, [Handle]),
    "Orvane_Height": (c_int, [Handle]),
    "Orvane_SetColorMode": (c_int, [Handle, c_int]),
    "Orvane_GetColorMode": (c_int, [Handle]),
    "Orvane_SetWaitTime": (c_int, [Handle, c_int]),
    "Orvane_GetWaitTime": (c_int, [Handle]),
    "Orvane_SetPreviewWindow": (c_int, [Handle, Hwnd, c_int, c_int, c_int, c_int]),
    "Orvane_CallBackPreview": (c_int, [Handle, Hwnd, c_void_p, c_int, c_int]),
    "Orvane_StopPreview": (c_int, [Handle]),
    "Orvane_Capture": (c_int, [Handle]),
    "Orvane_SnapShot": (c_int, [Handle, c_void_p, c_int, c_int]),
    "Orvane_GetImage": (c_int, [Handle, c_void_p, c_int, c_int]),
    "Orvane_Close": (c_int, [Handle]),
    "Orvane_SetFilterValue": (c_int, [Handle, c_int, c_int]),
    "Orvane_GetFilterValue": (c_int, [Handle, c_int, c_int_p]),
    "Orvane_SetExposureTimeEx": (c_int, [Handle, c_double]),
    "Orvane_GetExposureTimeEx": (c_double, [Handle, c_int_p]),
    "Orvane_SetMirrorH": (c_int, [Handle, c_int]),
    "Orvane_GetMirrorH": (c_int, [Handle]),
    "Orvane_SetMirrorV": (c_int, [Handle, c_int]),
    "Orvane_GetMirrorV": (c_int, [Handle]),
    "Orvane_ReadRegisterEx": (c_int, [Handle, c_uint32, c_int_p]),
    "Orvane_WriteRegisterEx": (c_int, [Handle, c_uint32, c_uint32]),
    "Orvane_Fpga_ReadRegister": (c_int, [Handle, c_int, c_int_p]),
    "Orvane_Fpga_WriteRegister": (c_int, [Handle, c_int, c_int]),
    "Orvane_ReadSromID": (c_int, [Handle, c_int, c_int_p]),
    "Orvane_GetTemperatureEx": (c_double, [Handle, c_int_p]),
    "Orvane_SaveImage": (c_int, [Handle, c_char_p, c_int]),
    "Orvane_Record": (c_int, [Handle, c_char_p, c_int, c_int]),
    "OrvanePlatform_CreateMessageWindow": (Hwnd, []),
    "OrvanePlatform_DestroyWindow": (None, [Hwnd]),
    "OrvanePlatform_PeekMessage": (c_int, [Hwnd, ctypes.POINTER(Message), c_int]),
    "OrvanePlatform_GetMessage": (c_int, [Hwnd, ctypes.POINTER(Message), c_uint32]),
    "OrvanePlatform_GetEventFd": (c_int, [Hwnd]),
}

_lock = threading.Lock()
_lib = None


def library_path_candidates():
    env = os.environ.get("ORVANE_LIBRARY")
    if env:
        return [env]
    found = []
    built = os.path.join(_BUILD_TREE, "src", "sdk", "liborvane.so")
    if os.path.exists(built):
        found.append(built)
    system = ctypes.util.find_library("orvane")
    if system:
        found.append(system)
    found.append("liborvane.so.1")
    return found


def load():
    """The loaded library with its signatures set (loaded once per process)."""
    global _lib
    with _lock:
        if _lib is not None:
            return _lib
        errors = []
        for path in library_path_candidates():
            try:
                lib = ctypes.CDLL(path)
                break
            except OSError as exc:
                errors.append("%s: %s" % (path, exc))
        else:
            raise OSError("liborvane.so not found (set ORVANE_LIBRARY): " + "; ".join(errors))
        for name, (restype, argtypes) in _SIGNATURES.items():
            fn = getattr(lib, name)
            fn.restype = restype
            fn.argtypes = argtypes
        _lib = lib
        return lib
