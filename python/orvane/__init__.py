"""Orvane T2 USB3 cameras from Python, with frames as NumPy arrays.

    import orvane
    with orvane.Camera(virtual=True) as cam:
        cam.exposure_ms = 5
        image = cam.snap()          # numpy.ndarray, 256 x 320 uint8
        for frame in cam.stream(count=10):
            print(frame.number, frame.array.mean())
"""
from .camera import Camera, Frame, list_cameras
from .errors import Error, MEANINGS
from .virtual import VirtualHost

__all__ = ["Camera", "Frame", "Error", "MEANINGS", "VirtualHost", "list_cameras"]
__version__ = "1.0.0"
