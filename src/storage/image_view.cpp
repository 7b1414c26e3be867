/*
 * Checks an image view before a writer uses it: known depth, positive size, pixels present, rows
 * long enough.
 */
#include "storage/image_view.h"

namespace orvane::storage {

bool ImageView::Valid() const {
  switch (bitsPerPixel) {
    case 8: case 16: case 24: case 32: case 48: case 64: break;
    default: return false;
  }
  return width > 0 && height > 0 && bits != nullptr &&
         stride >= static_cast<std::ptrdiff_t>(width) * (bitsPerPixel / 8);
}

}  // namespace orvane::storage
