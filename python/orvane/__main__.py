"""python -m orvane: a few of the orvane tool's commands from Python.

    python -m orvane [--virtual] list
    python -m orvane [--virtual] snap [--depth 8|16] [--exposure MS] out.png
    python -m orvane [--virtual] record [--seconds S] out.avi
    python -m orvane [--virtual] rate [--frames N]
"""
import argparse
import sys

from . import Camera, Error, VirtualHost, list_cameras


def main(argv=None):
    parser = argparse.ArgumentParser(prog="python -m orvane")
    parser.add_argument("--virtual", action="store_true",
                        help="start a virtual camera for this run")
    commands = parser.add_subparsers(dest="command", required=True)
    commands.add_parser("list", help="attached cameras")
    snap = commands.add_parser("snap", help="one frame to an image file")
    snap.add_argument("--depth", type=int, choices=(8, 16))
    snap.add_argument("--exposure", type=float, metavar="MS")
    snap.add_argument("file")
    record = commands.add_parser("record", help="an AVI recording")
    record.add_argument("--seconds", type=float, default=3.0)
    record.add_argument("file")
    rate = commands.add_parser("rate", help="stream frames and print the frame rate")
    rate.add_argument("--frames", type=int, default=100)
    args = parser.parse_args(argv)

    host = VirtualHost() if args.virtual else None
    try:
        if args.command == "list":
            for i, name in enumerate(list_cameras()):
                print(i, name)
            return 0
        with Camera() as cam:
            if args.command == "snap":
                if args.depth:
                    cam.depth = args.depth
                if args.exposure is not None:
                    cam.exposure_ms = args.exposure
                image = cam.snap()
                cam.save(args.file)
                print("%s: %dx%d, %s, mean %.1f" % (args.file, image.shape[1], image.shape[0],
                                                    image.dtype, image.mean()))
            elif args.command == "record":
                cam.record(args.file, args.seconds)
                print("%s: %.1f s recorded" % (args.file, args.seconds))
            else:
                for frame in cam.stream(count=args.frames):
                    pass
                print("%d frames, %.1f frames/s" % (frame.number, frame.rate))
        return 0
    except Error as exc:
        print("orvane: %s" % exc, file=sys.stderr)
        return 1
    finally:
        if host is not None:
            host.close()


if __name__ == "__main__":
    sys.exit(main())
