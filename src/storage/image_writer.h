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
// written), a depth the format cannot take, a file that cannot be opened, an
// encoder error or a failed write. A file written in part may remain.
// `significantBits` is carried for the session's call shape (always 16);
// the writers store the samples as they are.
int WriteImageFile(const std::string& path, const ImageView& image, int format,
                   int significantBits = 16);

}  // namespace orvane::storage
