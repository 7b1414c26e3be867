"""Errors raised instead of the SDK's 0 results."""

# The SDK's error codes and what they mean.
MEANINGS = {
    0: "no error",
    1: "camera not available, or wrong acquisition mode",
    2: "device not present or not openable",
    3: "worker thread or its event could not be made",
    4: "window or size preset not available",
    5: "memory or buffer",
    6: "the camera refused a command",
    7: "capture window invalid",
    8: "frame not obtained",
    9: "invalid parameter",
    11: "not supported by this camera or build",
    12: "text conversion, file or size mismatch",
    13: "frame stream lost",
    14: "mask file",
}

NO_CAMERA = 1
NO_DEVICE = 2
WINDOW = 4
MEMORY = 5
CAPTURE_WINDOW = 7
NO_FRAME = 8
PARAMETER = 9
UNSUPPORTED = 11
CONVERSION = 12
STREAM_LOST = 13


class Error(Exception):
    """A failed SDK call: `code` is the SDK's error code, `function` the call."""

    def __init__(self, code, function=None, detail=None):
        self.code = int(code)
        self.function = function
        self.meaning = MEANINGS.get(self.code, "unknown error")
        text = "error %d (%s)" % (self.code, self.meaning)
        if function:
            text = "%s failed: %s" % (function, text)
        if detail:
            text += ": " + detail
        super().__init__(text)
