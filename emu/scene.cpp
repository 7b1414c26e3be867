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
constexpr uint32_t kBarStep = 4;    // pixels per frame
constexpr uint32_t kBarLift = 150;  // what a bar adds to the base level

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
  if (bar) base += kBarLift;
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

namespace {

// The largest base level before the colour factor: 100 + 399 + 199 + 150.
constexpr uint32_t kMaxBase = 100 + 400 + 200 + kBarLift;

// The vignetting factor (in 1/1024) of every column of one row: 1024 less
// 256 (dx^2 + dy^2) / r2max, rounded down. The step k is reached where
// dx^2 + dy^2 >= ceil(k r2max / 256); dx^2 grows from the middle column
// outwards, so one walk over the right half finds every step, and the left
// half is its mirror.
void ShadeRow(uint32_t width, int64_t dy2, int64_t r2max, const std::vector<int64_t>& dx2,
              std::vector<uint32_t>& shade) {
  if (r2max == 0) {
    std::fill(shade.begin(), shade.end(), 1024u);
    return;
  }
  uint32_t k = 0;
  for (uint32_t x = (width - 1) / 2; x < width; ++x) {
    const int64_t s = dx2[x] + dy2;
    while (k < 256 && (int64_t{k} + 1) * r2max <= 256 * s) ++k;
    shade[x] = shade[width - 1 - x] = 1024 - k;
  }
}

}  // namespace

PreparedScene::PreparedScene(const SceneParams& p) : params_(p) {
  const size_t bpp = p.bytesPerPixel == 2 ? 2 : 1;
  const uint32_t samples = Samples(p);
  pixelBytes_ = bpp * samples;
  rowBytes_ = size_t{p.width} * pixelBytes_;
  frameBytes_ = rowBytes_ * p.height;
  if (p.noiseAmplitude != 0 || frameBytes_ == 0) return;  // noise: computed when asked for

  // The terms of PlainValue that depend on the column only, and the
  // exposure and gain as a table over the base level after the colour
  // factor; every division is done here, none per pixel.
  const uint64_t w = p.width, h = p.height;
  std::vector<uint32_t> baseOfColumn(p.width), redFactor(p.width);
  std::vector<int64_t> dx2(p.width);
  for (uint32_t x = 0; x < p.width; ++x) {
    baseOfColumn[x] = static_cast<uint32_t>(100 + x * 400ull / w);
    redFactor[x] = static_cast<uint32_t>(ChannelFactor(p, x, 0, 2));
    const int64_t dx = 2 * int64_t{x} - int64_t(w - 1);
    dx2[x] = dx * dx;
  }
  std::vector<uint32_t> level(kMaxBase + 1);
  for (uint32_t b = 0; b <= kMaxBase; ++b)
    level[b] = static_cast<uint32_t>(std::min<uint64_t>(
        uint64_t{b} * p.exposureCounts * p.gain / (kUnityExposure * kUnityGain), 1 << 20));
  const int64_t r2max = int64_t(w - 1) * int64_t(w - 1) + int64_t(h - 1) * int64_t(h - 1);

  plain_.resize(frameBytes_);
  barred_.resize(frameBytes_);
  std::vector<uint32_t> shade(p.width), factor(size_t{p.width} * samples);
  for (uint32_t y = 0; y < p.height; ++y) {
    const int64_t dy = 2 * int64_t{y} - int64_t(h - 1);
    ShadeRow(p.width, dy * dy, r2max, dx2, shade);
    // The colour factor of every sample of the row (256: none).
    const uint32_t blueFactor = static_cast<uint32_t>(ChannelFactor(p, 0, y, 0));
    for (uint32_t x = 0, i = 0; x < p.width; ++x)
      for (uint32_t s = 0; s < samples; ++s, ++i) {
        const int32_t c = samples == 3 ? static_cast<int32_t>(s)
                          : p.bayerMode >= 0
                              ? static_cast<int32_t>(MosaicChannel(p.bayerMode, x, y))
                              : -1;
        factor[i] = c == 0 ? blueFactor : c == 1 ? 192u : c == 2 ? redFactor[x] : 256u;
      }
    const uint32_t baseOfRow = static_cast<uint32_t>(y * 200ull / h);
    uint8_t* a = plain_.data() + y * rowBytes_;
    uint8_t* b = barred_.data() + y * rowBytes_;
    for (uint32_t x = 0, i = 0; x < p.width; ++x) {
      const uint32_t base = baseOfColumn[x] + baseOfRow;
      for (uint32_t s = 0; s < samples; ++s, ++i) {
        const uint32_t plain = level[(base * factor[i]) >> 8];
        const uint32_t barred = level[((base + kBarLift) * factor[i]) >> 8];
        PutSample(a, static_cast<uint16_t>(std::min<uint32_t>((plain * shade[x]) >> 10, 1023)),
                  bpp);
        PutSample(b, static_cast<uint16_t>(std::min<uint32_t>((barred * shade[x]) >> 10, 1023)),
                  bpp);
      }
    }
  }
  ApplyDefects(p, plain_);
  ApplyDefects(p, barred_);
}

void PreparedScene::CopyNoisyRows(uint32_t frame, size_t offset, size_t count, uint8_t* dst) const {
  const SceneParams& p = params_;
  const size_t bpp = p.bytesPerPixel == 2 ? 2 : 1;
  const uint32_t samples = Samples(p);
  std::vector<uint8_t> row(rowBytes_);
  const size_t end = offset + count;
  for (size_t y = offset / rowBytes_; y * rowBytes_ < end; ++y) {
    uint8_t* out = row.data();
    for (uint32_t x = 0; x < p.width; ++x)
      for (uint32_t s = 0; s < samples; ++s) {
        const int32_t c = samples == 3 ? static_cast<int32_t>(s) : -1;
        PutSample(out, static_cast<uint16_t>(PlainPixel(p, x, static_cast<uint32_t>(y), frame, c)),
                  bpp);
      }
    if (p.defects)
      for (const auto& d : SceneDefects(p.width, p.height))
        if (d.y == y && d.x < p.width) {
          uint8_t* px = row.data() + d.x * pixelBytes_;
          for (uint32_t s = 0; s < samples; ++s) PutSample(px, d.hot ? 1023 : 0, bpp);
        }
    const size_t rowStart = y * rowBytes_;
    const size_t from = std::max(offset, rowStart), to = std::min(end, rowStart + rowBytes_);
    std::memcpy(dst + (from - offset), row.data() + (from - rowStart), to - from);
  }
}

namespace {

// Bytes [from, to) of one row (positions counted from the row's start) into
// `out`: the barred picture where a bar is, the plain one elsewhere. Bars
// start `barStart` bytes into the row and every period after. PB is the
// pixel size when known at compile time (0: `pixelBytes`), so that whole
// periods are copied with fixed-size moves.
template <size_t PB>
void ComposeRow(uint8_t* out, const uint8_t* plain, const uint8_t* barred, size_t from, size_t to,
                size_t barStart, size_t pixelBytes) {
  const size_t pb = PB ? PB : pixelBytes;
  const size_t barBytes = kBarWidth * pb, period = kBarPeriod * pb;
  size_t p = from;
  while (p < to) {
    size_t phase = (p + period - barStart) % period;
    if (PB != 0 && phase == 0) {
      constexpr size_t kBar = kBarWidth * PB, kPeriod = kBarPeriod * PB;
      for (; p + kPeriod <= to; p += kPeriod) {
        std::memcpy(out + (p - from), barred + p, kBar);
        std::memcpy(out + (p - from) + kBar, plain + p + kBar, kPeriod - kBar);
      }
      if (p >= to) break;
    }
    const bool onBar = phase < barBytes;
    const size_t n = std::min(to - p, onBar ? barBytes - phase : period - phase);
    std::memcpy(out + (p - from), (onBar ? barred : plain) + p, n);
    p += n;
  }
}

}  // namespace

void PreparedScene::CopyFrame(uint32_t frame, size_t offset, size_t count, uint8_t* dst) const {
  if (count == 0) return;
  if (params_.noiseAmplitude != 0) {
    CopyNoisyRows(frame, offset, count, dst);
    return;
  }
  // The bars start at the same column in every row: the first column x with
  // (x + frame * kBarStep) on a bar, and every kBarPeriod columns after it.
  const size_t firstBar = (kBarPeriod - uint64_t{frame} * kBarStep % kBarPeriod) % kBarPeriod;
  const size_t barStart = firstBar * pixelBytes_;
  const size_t end = offset + count;
  for (size_t rowStart = offset - offset % rowBytes_; rowStart < end; rowStart += rowBytes_) {
    const size_t from = std::max(offset, rowStart) - rowStart;
    const size_t to = std::min(end, rowStart + rowBytes_) - rowStart;
    uint8_t* out = dst + (rowStart + from - offset);
    const uint8_t* plain = plain_.data() + rowStart;
    const uint8_t* barred = barred_.data() + rowStart;
    switch (pixelBytes_) {
      case 1:
        ComposeRow<1>(out, plain, barred, from, to, barStart, 1);
        break;
      case 2:
        ComposeRow<2>(out, plain, barred, from, to, barStart, 2);
        break;
      default:
        ComposeRow<0>(out, plain, barred, from, to, barStart, pixelBytes_);
    }
  }
}

void SceneRenderer::Render(const SceneParams& p, uint32_t frame, std::vector<uint8_t>& out) {
  if (!prepared_ || !(prepared_->params() == p)) prepared_ = std::make_unique<PreparedScene>(p);
  out.resize(prepared_->frameBytes());
  prepared_->CopyFrame(frame, 0, out.size(), out.data());
}

}  // namespace orvane::emu
