#!/usr/bin/env python3
"""Streams frames and prints the frame rate and a text histogram once a second.

    python3 examples/live_histogram.py            # the attached camera
    python3 examples/live_histogram.py --virtual  # a virtual camera
"""
import argparse
import time

import numpy as np

import orvane

BARS = " .:-=+*#%@"


def histogram_line(image, bins=32):
    top = 255 if image.dtype == np.uint8 else 1023
    counts, _ = np.histogram(image, bins=bins, range=(0, top + 1))
    scale = counts.max() or 1
    return "".join(BARS[min(len(BARS) - 1, c * len(BARS) // scale)] for c in counts)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--virtual", action="store_true")
    parser.add_argument("--seconds", type=float, default=5.0)
    parser.add_argument("--depth", type=int, choices=(8, 16), default=8)
    args = parser.parse_args()

    with orvane.Camera(virtual=args.virtual) as cam:
        cam.depth = args.depth
        end = time.monotonic() + args.seconds
        shown = 0.0
        for frame in cam.stream():
            now = time.monotonic()
            if now - shown >= 1.0:
                shown = now
                print("frame %6d  %7.1f fps  mean %7.1f  |%s|" %
                      (frame.number, frame.rate, frame.array.mean(), histogram_line(frame.array)))
            if now >= end:
                break


if __name__ == "__main__":
    main()
