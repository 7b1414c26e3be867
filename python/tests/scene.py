"""The virtual camera's picture, computed independently with NumPy.

A diagonal gradient plus vertical bars that move 4 pixels a frame, scaled by
exposure (6250 counts per millisecond; 10 ms is the plain picture) and gain
(64 is unity), shaded towards the corners, clamped to 10 bits, with fixed hot
and dead pixels. The bars repeat every 16 frames.
"""
import numpy as np

DEFECTS = [(37, 41, True), (200, 100, True), (301, 233, True), (5, 250, False), (160, 128, False)]


def scene(width, height, frame, exposure_counts=62500, gain=64):
    """10-bit values, rows top to bottom."""
    x = np.arange(width, dtype=np.int64)[None, :]
    y = np.arange(height, dtype=np.int64)[:, None]
    base = 100 + x * 400 // width + y * 200 // height
    base = base + np.where((x + frame * 4) % 64 < 8, 150, 0)
    v = base * exposure_counts * gain // (62500 * 64)
    v = np.minimum(v, 1 << 20)
    dx = 2 * x - (width - 1)
    dy = 2 * y - (height - 1)
    r2max = (width - 1) ** 2 + (height - 1) ** 2
    shade = 1024 - 256 * (dx * dx + dy * dy) // r2max
    value = np.clip(v * shade // 1024, 0, 1023)
    for dxp, dyp, hot in DEFECTS:
        value[dyp * height // 256, dxp * width // 320] = 1023 if hot else 0
    return value


def matching_frame(image, bits, frames=range(16)):
    """The frame number whose picture equals `image` (top row first) exactly,
    else None. The camera sends the bottom row of the picture first."""
    for n in frames:
        expected = scene(image.shape[1], image.shape[0], n)[::-1]
        if bits == 8:
            expected = expected >> 2
        if np.array_equal(image.astype(np.int64), expected):
            return n
    return None
