// Bayer demosaic with white-balance gains, and the automatic white balance.
//
// Mosaic classes by (row phase, column phase): (0,0) green, (0,1) blue,
// (1,0) red, (1,1) green. Bayer mode 1 or 3 starts with row phase 1, mode 2
// or 3 with column phase 1; phases follow the parity of the memory row and
// column.
#pragma once

#include <cstdint>

#include "imaging/dib_image.h"
#include "imaging/worker_pool.h"

namespace orvane::imaging {

struct BayerParams {
  int bayerMode = 0;
  int gainRed = 100;  // hundredths, 100 = x1
  int gainGreen = 100;  // kept, not applied
  int gainBlue = 100;
};

// 8-bit source into a 24/32-bit destination, 16-bit into 48/64-bit; same
// size. Writes channels 0..2 of every pixel, never the fourth. False (nothing
// written) when the formats do not match. With a pool (optional), frames of
// a megapixel and more are demosaiced in bands on its threads.
bool Demosaic(CDibImage& dst, const CDibImage& src, const BayerParams& params,
              WorkerPool* pool = nullptr);
// The same for memory rows firstRow..endRow-1 only (the rest of dst is not
// touched), so that a caller can demosaic a band and process it while it is
// in cache. Any split into bands gives the same image as Demosaic.
bool DemosaicRows(CDibImage& dst, const CDibImage& src, const BayerParams& params, int firstRow,
                  int endRow);
// Memory row y of the demosaic into `out` (a row of a destination of dstBits
// and the source's width; its fourth channel is not written) instead of an
// image. False when the depths do not go together or y is outside.
bool DemosaicRowInto(uint8_t* out, int dstBits, const CDibImage& src, const BayerParams& params,
                     int y);

// Automatic white balance: class means over the whole source; red and blue
// gains = 100 x mean green / mean red (blue), at most 400; green = 100. A
// class with no samples or mean 0 keeps its previous gain. Returns false when
// nothing was computed (no green, or an empty image).
bool AutoWhiteBalance(const CDibImage& src, BayerParams& params);

}  // namespace orvane::imaging
