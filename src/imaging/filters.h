// Image filters on the output image, one routine per pixel family chosen from
// the image's bits per pixel: 8 (grey), 16 (grey), 24/32 (8-bit channels),
// 48/64 (16-bit channels). In colour images only blue, green and red are
// changed unless stated otherwise.
#pragma once

#include <functional>

#include "imaging/dib_image.h"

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
// other; 8-bit images go through all of them a row at a time while the rows
// are in cache.
struct FilterValues {
  int hue = 0;
  int saturation = 0;
  int gamma = 100;
  int contrast = 0;
  int sharpness = 0;
  int brightness = 0;
};
// `produceRows` (optional) fills rows first..end-1 of img; it is called in
// order, band by band, just before the filters read those rows, so that a
// producer such as the demosaic runs with the filters while the rows are in
// cache. Every row is produced exactly once.
void ApplyFilters(CDibImage& img, CDibImage* work, const FilterValues& values,
                  const std::function<void(int first, int end)>& produceRows = {});

}  // namespace orvane::imaging
