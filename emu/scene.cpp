#include "emu/scene.h"

#include <algorithm>
#include <cstring>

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

constexpr uint32_t kBarPeriod = 64;
constexpr uint32_t kBarWidth = 8;
constexpr uint32_t kBarStep = 4;  // pixels per frame

bool OnBar(uint32_t x, uint32_t frame) {
  return (x + frame * uint64_t{kBarStep}) % kBarPeriod < kBarWidth;
}

// Colour factor (in 1/256) of sample `channel` (0 blue, 1 green, 2 red) of
// the coloured scene at (x, y).
uint64_t ChannelFactor(const SceneParams& p, uint32_t x, uint32_t y, uint32_t channel) {
  const uint64_t w = std::max<uint32_t>(p.width, 1);
  const uint64_t h = std::max<uint32_t>(p.height, 1);
  switch (channel) {
    case 0:
      return 256 - y * 128ull / h;
    case 1:
      return 192;
    default:
      return 128 + x * 128ull / w;
  }
}

// Which sample of the coloured scene a mosaic site sees.
uint32_t MosaicChannel(int32_t mode, uint32_t x, uint32_t y) {
  const uint32_t row = (y + ((mode == 1 || mode == 3) ? 1 : 0)) & 1;
  const uint32_t col = (x + ((mode == 2 || mode == 3) ? 1 : 0)) & 1;
  if (row == col) return 1;  // green
  return row == 1 ? 2 : 0;   // red in the red rows, blue in the others
}

// The value before defects and noise: gradient, bars, colour, exposure and
// gain, vignetting.
int64_t PlainValue(const SceneParams& p, uint32_t x, uint32_t y, bool bar, int32_t channel) {
  const uint64_t w = std::max<uint32_t>(p.width, 1);
  const uint64_t h = std::max<uint32_t>(p.height, 1);
  uint64_t base = 100 + x * 400ull / w + y * 200ull / h;
  if (bar) base += 150;
  if (channel < 0 && p.bayerMode >= 0)
    channel = static_cast<int32_t>(MosaicChannel(p.bayerMode, x, y));
  if (channel >= 0) base = base * ChannelFactor(p, x, y, static_cast<uint32_t>(channel)) / 256;
  uint64_t v = base * p.exposureCounts * p.gain / (kUnityExposure * kUnityGain);
  const int64_t dx = 2 * int64_t{x} - int64_t(w - 1);
  const int64_t dy = 2 * int64_t{y} - int64_t(h - 1);
  const int64_t r2max = int64_t(w - 1) * int64_t(w - 1) + int64_t(h - 1) * int64_t(h - 1);
  const int64_t shade = 1024 - (r2max ? 256 * (dx * dx + dy * dy) / r2max : 0);
  return int64_t(std::min<uint64_t>(v, 1 << 20)) * shade / 1024;
}

int64_t Noise(const SceneParams& p, uint32_t x, uint32_t y, uint32_t frame) {
  if (!p.noiseAmplitude) return 0;
  const uint32_t r = Mix(p.noiseSeed ^ Mix(x * 0x9E3779B1u ^ Mix(y * 0x85EBCA77u ^ Mix(frame))));
  return int64_t(r % (2 * p.noiseAmplitude + 1)) - int64_t(p.noiseAmplitude);
}

int64_t PlainPixel(const SceneParams& p, uint32_t x, uint32_t y, uint32_t frame, int32_t channel) {
  const int64_t value = PlainValue(p, x, y, OnBar(x, frame), channel) + Noise(p, x, y, frame);
  return std::clamp<int64_t>(value, 0, 1023);
}

uint32_t Samples(const SceneParams& p) { return p.samplesPerPixel == 3 ? 3 : 1; }

// One sample as sent.
void PutSample(uint8_t*& dst, uint16_t v, size_t bpp) {
  if (bpp == 2) {
    *dst++ = static_cast<uint8_t>(v);
    *dst++ = static_cast<uint8_t>(v >> 8);
  } else {
    *dst++ = static_cast<uint8_t>(v >> 2);
  }
}

void ApplyDefects(const SceneParams& p, std::vector<uint8_t>& out) {
  if (!p.defects) return;
  const size_t bpp = p.bytesPerPixel == 2 ? 2 : 1;
  const uint32_t samples = Samples(p);
  for (const auto& d : SceneDefects(p.width, p.height)) {
    if (d.x >= p.width || d.y >= p.height) continue;
    uint8_t* px = out.data() + (size_t{d.y} * p.width + d.x) * bpp * samples;
    for (uint32_t s = 0; s < samples; ++s) PutSample(px, d.hot ? 1023 : 0, bpp);
  }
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
  return ScenePixelChannel(p, x, y, frame, 0);
}

uint16_t ScenePixelChannel(const SceneParams& p, uint32_t x, uint32_t y, uint32_t frame,
                           uint32_t channel) {
  if (p.defects)
    for (const auto& d : SceneDefects(p.width, p.height))
      if (d.x == x && d.y == y) return d.hot ? 1023 : 0;
  const int32_t c = Samples(p) == 3 ? static_cast<int32_t>(channel) : -1;
  return static_cast<uint16_t>(PlainPixel(p, x, y, frame, c));
}

uint16_t SceneSample(const SceneParams& p, uint32_t x, uint32_t y, uint32_t frame) {
  const uint16_t v = ScenePixel(p, x, y, frame);
  return p.bytesPerPixel == 2 ? v : static_cast<uint16_t>(v >> 2);
}

void RenderFrame(const SceneParams& p, uint32_t frame, std::vector<uint8_t>& out) {
  const size_t bpp = p.bytesPerPixel == 2 ? 2 : 1;
  const uint32_t samples = Samples(p);
  out.resize(size_t{p.width} * p.height * bpp * samples);
  uint8_t* dst = out.data();
  for (uint32_t y = 0; y < p.height; ++y)
    for (uint32_t x = 0; x < p.width; ++x)
      for (uint32_t s = 0; s < samples; ++s) {
        const int32_t c = samples == 3 ? static_cast<int32_t>(s) : -1;
        PutSample(dst, static_cast<uint16_t>(PlainPixel(p, x, y, frame, c)), bpp);
      }
  ApplyDefects(p, out);
}

std::vector<uint8_t> RenderFrame(const SceneParams& p, uint32_t frame) {
  std::vector<uint8_t> out;
  RenderFrame(p, frame, out);
  return out;
}

void SceneRenderer::Prepare(const SceneParams& p) {
  const size_t bpp = p.bytesPerPixel == 2 ? 2 : 1;
  const uint32_t samples = Samples(p);
  const size_t size = size_t{p.width} * p.height * bpp * samples;
  plain_.resize(size);
  barred_.resize(size);
  uint8_t* a = plain_.data();
  uint8_t* b = barred_.data();
  for (uint32_t y = 0; y < p.height; ++y)
    for (uint32_t x = 0; x < p.width; ++x)
      for (uint32_t s = 0; s < samples; ++s) {
        const int32_t c = samples == 3 ? static_cast<int32_t>(s) : -1;
        PutSample(
            a, static_cast<uint16_t>(std::clamp<int64_t>(PlainValue(p, x, y, false, c), 0, 1023)),
            bpp);
        PutSample(b,
                  static_cast<uint16_t>(std::clamp<int64_t>(PlainValue(p, x, y, true, c), 0, 1023)),
                  bpp);
      }
  prepared_ = p;
  valid_ = true;
}

void SceneRenderer::Render(const SceneParams& p, uint32_t frame, std::vector<uint8_t>& out) {
  if (p.noiseAmplitude != 0) {  // noise differs in every frame
    RenderFrame(p, frame, out);
    return;
  }
  if (!valid_ || !(prepared_ == p)) Prepare(p);
  const size_t pixelBytes = (p.bytesPerPixel == 2 ? 2 : 1) * size_t{Samples(p)};
  const size_t rowBytes = size_t{p.width} * pixelBytes;
  out.resize(plain_.size());
  // The bar columns are the same in every row: the spans are worked out
  // once and copied row by row.
  std::vector<std::pair<uint32_t, uint32_t>> spans;  // [first, end) columns, alternating plain/bar
  std::vector<bool> spanBar;
  for (uint32_t x = 0; x < p.width;) {
    const bool bar = OnBar(x, frame);
    uint32_t end = x + 1;
    while (end < p.width && OnBar(end, frame) == bar) ++end;
    spans.emplace_back(x, end);
    spanBar.push_back(bar);
    x = end;
  }
  for (uint32_t y = 0; y < p.height; ++y) {
    const size_t row = y * rowBytes;
    for (size_t i = 0; i < spans.size(); ++i) {
      const std::vector<uint8_t>& src = spanBar[i] ? barred_ : plain_;
      const size_t from = row + spans[i].first * pixelBytes;
      const size_t count = (spans[i].second - spans[i].first) * pixelBytes;
      std::memcpy(out.data() + from, src.data() + from, count);
    }
  }
  ApplyDefects(p, out);
}

}  // namespace orvane::emu
