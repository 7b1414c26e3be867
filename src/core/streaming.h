// Frame geometry and copy-out helpers of the streaming engine.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvane::core {

// Bytes of every frame buffer: (width + 128) x (height + 128) x 2, rounded up
// to 8 KiB, three times that for the converter box.
size_t FrameBufferBytes(int width, int height, int productId);

// Bytes of one raw frame: width x height x (2 for 16-bit) x (3 for the
// converter box).
size_t FrameBytes(int width, int height, int pixelDepth, int productId);

// How the rows of a stored frame go into the caller's buffer.
struct CopyPlan {
  int width = 0;        // pixels per row
  int height = 0;       // rows
  int pixelBytes = 1;   // bytes per pixel (1 or 2); rows of the converter box carry 3x
  int rowBytes = 0;     // bytes of one stored row
  bool reverseRows = false;
  bool reversePixels = false;
  bool repeatSecondLastRow = false;  // the 0x31E0 layout: h-2, h-2, h-3, ... 0
};

// Copies one stored frame (rows one after another) into `out` by the plan.
void CopyRows(const uint8_t* src, uint8_t* out, const CopyPlan& plan);

}  // namespace orvane::core
