import ctypes
import gc
import os
import struct
import threading
import time
import zlib

import numpy as np
import pytest

import orvane
from scene import matching_frame


def test_list_cameras_names_the_virtual_camera():
    with orvane.VirtualHost(count=2):
        assert orvane.list_cameras() == ["OrvaneVK7A-USB3-T2_01", "OrvaneVK7A-USB3-T2_02"]


@pytest.mark.parametrize("bits,dtype", [(8, np.uint8), (16, np.uint16)])
def test_snapshot_equals_the_scene(cam, bits, dtype):
    cam.depth = bits
    cam.exposure_ms = 10
    cam.gain = 64
    cam.mirror = (False, False)
    image = cam.snap()
    assert image.dtype == dtype and image.shape == (256, 320)
    assert matching_frame(image, bits) is not None


def test_mirrors_flip_the_array(cam):
    cam.depth = 8
    cam.mirror = (True, True)
    assert cam.mirror == (True, True)
    image = cam.snap()
    assert matching_frame(image[::-1, ::-1], 8) is not None


def test_settings_read_back(cam):
    cam.exposure_ms = 2.5
    assert cam.exposure_ms == pytest.approx(2.5)
    cam.gain = 100
    assert cam.gain == 100
    cam.brightness = -20
    assert cam.brightness == -20
    assert cam.window == (320, 256)
    info = cam.info()
    assert (info["width"], info["height"]) == (320, 256)


def test_stream_yields_consecutive_frames_of_the_scene(cam):
    cam.depth = 8
    numbers = []
    for frame in cam.stream(count=20):
        numbers.append(frame.number)
        assert frame.array.shape == (256, 320)
        assert not frame.array.flags.writeable
    assert numbers == list(range(1, 21))
    assert frame.rate > 0
    assert matching_frame(np.asarray(frame), 8) is not None
    # The stream stopped when the loop ended: a snapshot works again.
    assert matching_frame(cam.snap(), 8) is not None


def test_a_kept_frame_is_not_overwritten_by_the_next(cam):
    cam.depth = 16
    frames = cam.stream(count=3)
    first = next(frames)
    kept = first.array.copy()
    second = next(frames)
    assert np.array_equal(first.array, kept)
    assert second.array.ctypes.data != first.array.ctypes.data
    frames.close()


def test_errors_raise_with_the_sdk_code(cam):
    with pytest.raises(orvane.Error) as info:
        cam.color_mode = 7
    assert info.value.code == 9 and "invalid parameter" in str(info.value)
    assert cam.last_error == 9
    with pytest.raises(orvane.Error) as info:
        cam.window = (1, 1)
    assert info.value.code in (4, 7, 9)
    with pytest.raises(orvane.Error) as info:
        cam.save("/nonexistent-folder/x.png")
    assert info.value.code in (1, 12)


def test_no_camera_raises_device_error():
    with orvane.VirtualHost(count=0):
        with pytest.raises(orvane.Error) as info:
            orvane.Camera()
        assert info.value.code == 2


def test_killed_camera_host_ends_the_stream_with_an_error(cam):
    frames = cam.stream(timeout=5)
    next(frames)
    cam.host.kill()
    start = time.monotonic()
    with pytest.raises(orvane.Error) as info:
        for _ in frames:
            pass
    assert info.value.code in (13, 8)
    assert time.monotonic() - start < 10


def test_second_stream_of_one_camera_is_refused(cam):
    frames = cam.stream(count=2)
    next(frames)
    with pytest.raises(orvane.Error):
        next(cam.stream())
    frames.close()


def test_snapshots_from_several_threads(cam):
    cam.depth = 8
    results = []

    def worker():
        for _ in range(5):
            results.append(matching_frame(cam.snap(), 8) is not None)

    threads = [threading.Thread(target=worker) for _ in range(3)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=30)
    assert results == [True] * 15


def _png_pixels(path):
    """Decodes an 8-bit grey PNG with zlib alone."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, idat, width, height = 8, b"", 0, 0
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            assert (depth, colour) == (8, 0)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    rows, prev = [], bytearray(width)
    for r in range(height):
        line = raw[r * (width + 1):(r + 1) * (width + 1)]
        kind, cur = line[0], bytearray(line[1:])
        for i in range(width):
            left = cur[i - 1] if i else 0
            up, upleft = prev[i], prev[i - 1] if i else 0
            if kind == 1:
                cur[i] = (cur[i] + left) & 255
            elif kind == 2:
                cur[i] = (cur[i] + up) & 255
            elif kind == 3:
                cur[i] = (cur[i] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - upleft
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - upleft)
                pred = left if pa <= pb and pa <= pc else (up if pb <= pc else upleft)
                cur[i] = (cur[i] + pred) & 255
        rows.append(bytes(cur))
        prev = cur
    return np.frombuffer(b"".join(rows), dtype=np.uint8).reshape(height, width)


def test_save_writes_the_snapshot(cam, tmp_path):
    cam.depth = 8
    image = cam.snap()
    path = tmp_path / "shot.png"
    cam.save(path)
    assert np.array_equal(_png_pixels(path), image)


def test_record_writes_an_avi(tmp_path):
    with orvane.Camera(virtual=True) as cam:
        cam.host.command("fps 0 30")
        cam.depth = 8
        path = tmp_path / "clip.avi"
        cam.record(path, 0.5)
        with open(path, "rb") as f:
            head = f.read(12)
        assert head[:4] == b"RIFF" and head[8:12] == b"AVI "


def test_registers_reach_the_camera(cam):
    for bits in (8, 16):
        cam.depth = bits
        cam.snap()
        # The SDK's read and the camera's own register file agree.
        assert cam.host.command("fpga 0 0x3c") == ["0x%02x" % cam.fpga[0x3C]]
    cam.fpga[0x07] = 0x5
    assert cam.host.command("fpga 0 0x07") == ["0x05"]


def test_garbage_collection_releases_the_session():
    with orvane.VirtualHost() as host:
        cam = orvane.Camera()
        cam.snap()
        del cam
        gc.collect()
        # The camera is free again: a new session can open it.
        with orvane.Camera() as again:
            again.snap()
