// The deterministic picture the virtual cameras send.
//
// Every pixel is a function of its position, the frame number, the exposure
// and the gain (plus seeded noise when asked for), so that tests can compute
// the exact bytes a frame must carry. The picture has a diagonal gradient, a
// vertical bar pattern that moves 4 pixels per frame, vignetting towards the
// corners and a few fixed hot (full scale) and dead (zero) pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace orvane::emu {

struct SceneParams {
  uint32_t width = 320;
  uint32_t height = 256;
  uint32_t bytesPerPixel = 1;  // 1: 8-bit samples; 2: 16-bit little-endian, 10 significant bits
  uint32_t exposureCounts = 62499;  // 6250 counts per millisecond
  uint32_t gain = 64;               // 64 = unity
  uint32_t noiseAmplitude = 0;      // +-amplitude in 10-bit steps, 0 = none
  uint32_t noiseSeed = 1;
  bool defects = true;  // hot and dead pixels present (cleared by internal correction)
  // Colour sensors: -1 for monochrome, else the mosaic layout in the SDK's
  // Bayer modes: mode 1 or 3 starts the rows with a red row, mode 2 or 3
  // the columns with an odd column; in a red row the sites are red, green,
  // in the other rows green, blue. The coloured scene has red rising from
  // left to right and blue falling from top to bottom.
  int32_t bayerMode = -1;
  // 3 for the converter box: blue, green and red samples of the coloured
  // scene for every pixel (bytesPerPixel bytes each).
  uint32_t samplesPerPixel = 1;

  bool operator==(const SceneParams&) const = default;
};

// The 10-bit value (0..1023) of pixel (x, y) in frame `frame`; for the
// converter box the first (blue) sample.
uint16_t ScenePixel(const SceneParams& p, uint32_t x, uint32_t y, uint32_t frame);
// Sample `channel` (0 blue, 1 green, 2 red) of a three-sample pixel.
uint16_t ScenePixelChannel(const SceneParams& p, uint32_t x, uint32_t y, uint32_t frame,
                           uint32_t channel);

// The sample as sent: the 10-bit value for 16-bit transfer, its upper 8 bits
// for 8-bit transfer.
uint16_t SceneSample(const SceneParams& p, uint32_t x, uint32_t y, uint32_t frame);

// The exact payload of one frame: rows top to bottom, samples little-endian.
void RenderFrame(const SceneParams& p, uint32_t frame, std::vector<uint8_t>& out);
std::vector<uint8_t> RenderFrame(const SceneParams& p, uint32_t frame);

// A scene made ready for fast frames: the picture without and with the
// moving bars (defects included) is computed once for a set of parameters,
// row by row from per-column and per-row terms and a table of the exposure
// and gain. A frame is then put together from whole spans of the two, and
// any byte range of it can be copied on its own, without making the rest.
// A noisy scene differs in every frame and pixel: its bytes are computed as
// they are asked for. Immutable once made; any thread may copy from it.
class PreparedScene {
 public:
  explicit PreparedScene(const SceneParams& p);
  const SceneParams& params() const { return params_; }
  size_t frameBytes() const { return frameBytes_; }
  // Bytes [offset, offset + count) of frame `frame`'s payload, equal to
  // RenderFrame's; the range must lie within frameBytes().
  void CopyFrame(uint32_t frame, size_t offset, size_t count, uint8_t* dst) const;

 private:
  void CopyNoisyRows(uint32_t frame, size_t offset, size_t count, uint8_t* dst) const;
  SceneParams params_;
  size_t pixelBytes_ = 1;
  size_t rowBytes_ = 0;
  size_t frameBytes_ = 0;
  std::vector<uint8_t> plain_;   // no bar anywhere
  std::vector<uint8_t> barred_;  // a bar everywhere
};

// Renders whole frames through a PreparedScene kept while the parameters
// stay the same. The bytes equal RenderFrame's.
class SceneRenderer {
 public:
  void Render(const SceneParams& p, uint32_t frame, std::vector<uint8_t>& out);

 private:
  std::unique_ptr<PreparedScene> prepared_;
};

// Positions of the fixed defects (scaled into any frame size).
struct DefectPixel {
  uint32_t x, y;
  bool hot;
};
std::vector<DefectPixel> SceneDefects(uint32_t width, uint32_t height);

}  // namespace orvane::emu
