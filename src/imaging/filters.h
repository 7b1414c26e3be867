// Image filters on the output image, one routine per pixel family chosen from
// the image's bits per pixel: 8 (grey), 16 (grey), 24/32 (8-bit channels),
// 48/64 (16-bit channels). In colour images only blue, green and red are
// changed unless stated otherwise.
#pragma once

#include <cstdint>

#include "imaging/dib_image.h"
#include "imaging/worker_pool.h"

namespace orvane::imaging {

// Hue (degrees, -360..360) and saturation (-255..255) in a six-sextant model
// of 1530 hue steps on 8-bit channels. Colour images only. 16-bit channels
// lose their low byte; a 64-bit image's fourth word becomes 0, a 32-bit
// image's fourth byte is kept.
void ApplyHueSaturation(CDibImage& img, int hue, int saturation);
// gamma in hundredths (0..200); 100 is neutral.
void ApplyGamma(CDibImage& img, int gamma);
// contrast -127..127; 0 is neutral.
void ApplyContrast(CDibImage& img, int contrast);
// ApplyGamma then ApplyContrast, in one pass over the image.
void ApplyGammaContrast(CDibImage& img, int gamma, int contrast);
// Unsharp mask (sharpness 1..30) reading `source` (a copy of img) and writing
// img; the two outer rows and columns keep their values.
void ApplySharpness(CDibImage& img, const CDibImage& source, int sharpness);
// brightness -255..255; 0 is neutral.
void ApplyBrightness(CDibImage& img, int brightness);

// Every filter of the frame conversion in its order: hue/saturation (colour
// images), gamma, contrast, sharpness and brightness; neutral values are
// skipped. `work` (same format and stride as img; may be null when sharpness
// is 0, and sharpness is skipped without it) receives the image as it is
// before sharpening. The same samples as the single filters one after the
// other; the image goes through all of them a row at a time while the rows
// are in cache.
struct FilterValues {
  int hue = 0;
  int saturation = 0;
  int gamma = 100;
  int contrast = 0;
  int sharpness = 0;
  int brightness = 0;
};

// Fills the rows of the image the filters work on, just before they reach
// them (the demosaic of colour frames), so that the rows are still in cache.
class RowProducer {
 public:
  virtual ~RowProducer() = default;
  // Rows first..end-1 of the image; every row is produced exactly once, in
  // order within a band, bands possibly on several threads at once.
  virtual void Rows(int first, int end) = 0;
  // Row y as Rows would make it, into dst (stride bytes) instead of the
  // image; any number of times, from any band.
  virtual void RowInto(int y, uint8_t* dst) const = 0;
};

// How many bands ApplyFilters cuts an image into on `pool` (1: no pool, a
// pool of one thread, or a small image).
int FilterBands(const CDibImage& img, const WorkerPool* pool);

// `producer` (optional) fills the rows just before the filters read them.
// With a pool (optional), large images are filtered in bands on its threads;
// every split gives the same samples.
void ApplyFilters(CDibImage& img, CDibImage* work, const FilterValues& values,
                  RowProducer* producer = nullptr, WorkerPool* pool = nullptr);

}  // namespace orvane::imaging
