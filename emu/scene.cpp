#include "emu/scene.h"

#include <algorithm>

namespace orvane::emu {

namespace {

// Default exposure (10 ms) and unity gain give the plain picture.
constexpr uint64_t kUnityExposure = 62500;
constexpr uint64_t kUnityGain = 64;

// Defect positions on the 320 x 256 sensor; other sizes scale them.
struct DefectSpot {
  uint32_t x, y;
  bool hot;
};
constexpr DefectSpot kDefects[] = {
    {37, 41, true}, {200, 100, true}, {301, 233, true}, {5, 250, false}, {160, 128, false},
};

uint32_t Mix(uint32_t h) {
  h ^= h >> 16;
  h *= 0x7feb352dU;
  h ^= h >> 15;
  h *= 0x846ca68bU;
  h ^= h >> 16;
  return h;
}

// The value before defects: gradient, moving bars, exposure and gain,
// vignetting, noise.
int64_t PlainPixel(const SceneParams& p, uint32_t x, uint32_t y, uint32_t frame) {
  const uint64_t w = std::max<uint32_t>(p.width, 1);
  const uint64_t h = std::max<uint32_t>(p.height, 1);
  uint64_t base = 100 + x * 400ull / w + y * 200ull / h;
  if ((x + frame * 4ull) % 64 < 8) base += 150;
  uint64_t v = base * p.exposureCounts * p.gain / (kUnityExposure * kUnityGain);
  const int64_t dx = 2 * int64_t{x} - int64_t(w - 1);
  const int64_t dy = 2 * int64_t{y} - int64_t(h - 1);
  const int64_t r2max = int64_t(w - 1) * int64_t(w - 1) + int64_t(h - 1) * int64_t(h - 1);
  const int64_t shade = 1024 - (r2max ? 256 * (dx * dx + dy * dy) / r2max : 0);
  int64_t value = int64_t(std::min<uint64_t>(v, 1 << 20)) * shade / 1024;
  if (p.noiseAmplitude) {
    const uint32_t r = Mix(p.noiseSeed ^ Mix(x * 0x9E3779B1u ^ Mix(y * 0x85EBCA77u ^ Mix(frame))));
    value += int64_t(r % (2 * p.noiseAmplitude + 1)) - int64_t(p.noiseAmplitude);
  }
  return std::clamp<int64_t>(value, 0, 1023);
}

}  // namespace

std::vector<DefectPixel> SceneDefects(uint32_t width, uint32_t height) {
  std::vector<DefectPixel> out;
  if (!width || !height) return out;
  for (const auto& d : kDefects)
    out.push_back(
        {uint32_t(uint64_t{d.x} * width / 320), uint32_t(uint64_t{d.y} * height / 256), d.hot});
  return out;
}

uint16_t ScenePixel(const SceneParams& p, uint32_t x, uint32_t y, uint32_t frame) {
  if (p.defects)
    for (const auto& d : SceneDefects(p.width, p.height))
      if (d.x == x && d.y == y) return d.hot ? 1023 : 0;
  return static_cast<uint16_t>(PlainPixel(p, x, y, frame));
}

uint16_t SceneSample(const SceneParams& p, uint32_t x, uint32_t y, uint32_t frame) {
  const uint16_t v = ScenePixel(p, x, y, frame);
  return p.bytesPerPixel == 2 ? v : static_cast<uint16_t>(v >> 2);
}

void RenderFrame(const SceneParams& p, uint32_t frame, std::vector<uint8_t>& out) {
  const size_t bpp = p.bytesPerPixel == 2 ? 2 : 1;
  out.resize(size_t{p.width} * p.height * bpp);
  uint8_t* dst = out.data();
  for (uint32_t y = 0; y < p.height; ++y)
    for (uint32_t x = 0; x < p.width; ++x) {
      const auto v = static_cast<uint16_t>(PlainPixel(p, x, y, frame));
      if (bpp == 2) {
        *dst++ = static_cast<uint8_t>(v);
        *dst++ = static_cast<uint8_t>(v >> 8);
      } else {
        *dst++ = static_cast<uint8_t>(v >> 2);
      }
    }
  if (!p.defects) return;
  for (const auto& d : SceneDefects(p.width, p.height)) {
    if (d.x >= p.width || d.y >= p.height) continue;
    const uint16_t v = d.hot ? 1023 : 0;
    uint8_t* px = out.data() + (size_t{d.y} * p.width + d.x) * bpp;
    if (bpp == 2) {
      px[0] = static_cast<uint8_t>(v);
      px[1] = static_cast<uint8_t>(v >> 8);
    } else {
      px[0] = static_cast<uint8_t>(v >> 2);
    }
  }
}

std::vector<uint8_t> RenderFrame(const SceneParams& p, uint32_t frame) {
  std::vector<uint8_t> out;
  RenderFrame(p, frame, out);
  return out;
}

}  // namespace orvane::emu
