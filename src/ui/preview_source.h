// Turning the output image of a colour mode into the pixels a preview window
// shows.
//
// Every colour mode's output image is shown as it is, without an intermediate
// display image: 8-bit grey, 16-bit grey by the top eight significant bits of
// each sample (sample >> sampleShift, saturated at 255), 24-bit and 32-bit
// colour by their blue, green and red bytes, 48-bit and 64-bit colour by the
// top eight significant bits of their blue, green and red words.
//
// The window's pixels are 32-bit words 0x00RRGGBB. A window of another size
// than the image shows it scaled nearest-neighbour: target pixel (x, y) is
// source pixel (x * sw / tw, y * sh / th). Conversion and scaling are one
// pass, row by row, over tables made once per size: a source row shown on
// several target rows is converted once and copied, a source row enlarged by
// a whole factor is converted once and its pixels repeated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "imaging/dib_image.h"
#include "ui/preview_window.h"

namespace orvane::ui {

// The view of `output` that a window shows for `colorMode` (0..5, 8 to 64
// bits per pixel). An empty view (bits null) when the output is empty or its
// depth does not belong to the mode.
FrameView DisplayView(int colorMode, const imaging::CDibImage& output, int sampleShift);

// Converts frames of one size and depth into target rows of one size.
//
// Thread: Prepare on one thread at a time; Rows from several threads at
// once (each on its own rows) between two Prepares.
class DisplayScaler {
 public:
  // Readies the tables for frames like `source` shown at width x height;
  // nothing is made again when neither changed. False for a source depth
  // that is not shown or sizes that are not positive.
  bool Prepare(const FrameView& source, int width, int height);

  // Writes target rows [y0, y1) of `source` (a frame of the prepared size
  // and depth): row y as Width() words at target + (y - y0) * stride bytes.
  // False when the frame does not fit the tables or memory for a row is
  // short.
  bool Rows(const FrameView& source, uint8_t* target, std::ptrdiff_t stride, int y0, int y1) const;

  int Width() const { return width_; }
  int Height() const { return height_; }

 private:
  using Direct = void (*)(uint32_t*, const uint8_t*, int, int);
  using Gather = void (*)(uint32_t*, const uint8_t*, const int32_t*, int, int);
  // How a target row is made from its source row.
  enum class Columns {
    kSame,    // 1:1
    kRepeat,  // each source pixel `repeat_` times (enlarged by a whole factor)
    kPick,    // source row converted, then target pixels picked by index
    kGather,  // target pixels read from the source row by byte offset
  };
  void Row(const uint8_t* s, uint32_t* out, uint32_t* sourceRow, int shift) const;

  int sourceWidth_ = 0, sourceHeight_ = 0, bitsPerPixel_ = 0;
  int width_ = 0, height_ = 0;
  Columns columns_ = Columns::kSame;
  int repeat_ = 1;
  Direct direct_ = nullptr;
  Gather gather_ = nullptr;
  std::vector<int32_t> columnTable_;  // kPick: source pixel; kGather: byte offset
  std::vector<int32_t> rowTable_;     // source row of each target row
};

}  // namespace orvane::ui
