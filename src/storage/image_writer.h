// Still-image writers below Orvane_SaveImage(W): BMP and raw written by this
// library in their exact layouts, JPEG through libjpeg, PNG through libpng,
// TIFF through libtiff.
//
// Thread safety: every call keeps its whole state (file, encoder structures,
// buffers) to itself, so two sessions may save at the same time. The caller
// keeps the image unchanged during the call (the session holds its frame
// lock).
#pragma once

#include <string>

#include "storage/image_view.h"

namespace orvane::storage {

// Format codes of Orvane_SaveImage.
enum ImageFileFormat : int {
  kFormatBmp = 0,
  kFormatRaw = 1,
  kFormatJpeg100 = 2,
  kFormatJpeg70 = 3,
  kFormatJpeg20 = 4,
  kFormatPng = 5,
  kFormatTiff = 6,
};

// Writes `image` (memory row 0 = top of the picture) to `path` in `format`.
// Returns 1 on success, 0 on failure: a format code outside 0..6 (nothing is
// written), a file that cannot be replaced, an encoder error or a failed
// write; LastFileError() then names the cause. The file is replaced only by
// a complete new one: on failure an existing file is left as it was.
//
// `significantBits` is the number of bits a 16-bit grey sample carries.
// Formats of 8 bits per sample (BMP, JPEG) show those bits as 8 (BMP of
// 16-bit grey is an 8-bit grey BMP; samples beyond the range saturate);
// 16-bit PNG and TIFF keep the samples and record the count (PNG sBIT, TIFF
// MaxSampleValue). 48- and 64-bit colour is written to BMP and JPEG as 24
// bits from the high byte of each channel. 32-bit TIFF and PNG carry an
// opaque, unassociated alpha.
int WriteImageFile(const std::string& path, const ImageView& image, int format,
                   int significantBits = 16);

}  // namespace orvane::storage
