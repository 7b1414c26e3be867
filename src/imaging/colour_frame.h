// Frames of three samples per pixel (blue, green, red, as the converter box
// sends them) rather than one sample of a mosaic.
//
// Grey images take the luminance of the three samples (Luminance24To8 and
// Luminance48To16 in pixel_routines.h). Colour images take the samples
// themselves, with the red and blue white-balance gains the demosaic
// applies: value x (gain x 128 / 100) >> 7, limited to the largest sample;
// green is kept as it is.
#pragma once

#include <cstdint>

#include "imaging/bayer.h"
#include "imaging/dib_image.h"

namespace orvane::imaging {

// Memory rows firstRow..endRow-1 of a 24-bit source into a 24/32-bit
// destination, of a 48-bit source into a 48/64-bit one; same size. Writes
// channels 0..2, never the fourth. False (nothing written) when the formats
// or sizes do not go together.
bool ColourFrameRows(CDibImage& dst, const CDibImage& src, const BayerParams& gains, int firstRow,
                     int endRow);
// Memory row y into `out` (a row of a destination of dstBits and the
// source's width) instead of an image. False when the depths do not go
// together or y is outside.
bool ColourFrameRowInto(uint8_t* out, int dstBits, const CDibImage& src, const BayerParams& gains,
                        int y);

// Automatic white balance from the channel means of the whole frame: red and
// blue gains = 100 x mean green / mean red (blue), at most 400; green = 100.
// A channel of mean 0 keeps its previous gain. False when nothing was
// computed (no green, or an empty or unsuitable image).
bool ColourFrameWhiteBalance(const CDibImage& src, BayerParams& params);

}  // namespace orvane::imaging
