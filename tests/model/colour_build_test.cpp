// Colour frames of the build's camera model through the exports. The
// virtual camera shows the sensor a coloured scene through the product's
// mosaic; the session demosaics it with its white balance and runs the colour
// filters, and what it delivers must equal what the plain reference below
// makes of the frame the camera sent. The converter box sends blue, green
// and red for every pixel: its samples are the colour image, with the same
// white balance and filters. A build for a monochrome model has
// nothing to check here.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "emu/scene.h"
#include "imaging/reference.h"
#include "integration/fixture.h"
#include "model/build_model.h"
#include "platform/registry.h"

namespace orvane::test {
namespace {

// A window of the sensor; the converter box has no window and sends its
// whole frame.
constexpr int kWidth = kBuildModel.threeSamples ? kBuildModel.width : 640;
constexpr int kHeight = kBuildModel.threeSamples ? kBuildModel.height : 480;

// Three channels (0 blue, 1 green, 2 red) of a picture, memory rows first.
struct Planes {
  int w = 0, h = 0;
  std::vector<int> c[3];
  int& at(int ch, int x, int y) { return c[ch][static_cast<size_t>(y) * w + x]; }
};

// Raw samples in memory rows; the demosaic phases count from memory row 0.
struct Raw {
  int w = 0, h = 0;
  std::vector<int> v;
  int at(int x, int y) const {
    auto fold = [](int c, int n) { return c < 0 ? c + 4 : (c >= n ? c - 4 : c); };
    return v[static_cast<size_t>(fold(y, h)) * w + fold(x, w)];
  }
};

// The Bayer mode the session sees: the phases of memory row 0 and column 0.
int MemoryBayerMode(int cameraMode, bool rowsTurned, int height) {
  int rowPhase = (cameraMode == 1 || cameraMode == 3) ? 1 : 0;
  const int colPhase = (cameraMode == 2 || cameraMode == 3) ? 1 : 0;
  if (rowsTurned) rowPhase = (rowPhase + height - 1) & 1;
  return rowPhase | colPhase << 1;
}

bool RedRow(int mode, int y) { return ((y + ((mode & 1) ? 1 : 0)) & 1) == 1; }
bool RedColumn(int mode, int x) { return ((x + ((mode & 2) ? 1 : 0)) & 1) == 0; }

// Red and blue gains the automatic white balance takes from a raw frame.
std::pair<int, int> WhiteBalance(const Raw& raw, int mode) {
  double sum[3] = {}, count[3] = {};  // blue, green, red
  for (int y = 0; y < raw.h; ++y)
    for (int x = 0; x < raw.w; ++x) {
      const bool redRow = RedRow(mode, y), redCol = RedColumn(mode, x);
      const int ch = redRow == !redCol ? 1 : (redRow ? 2 : 0);
      sum[ch] += raw.at(x, y);
      count[ch] += 1;
    }
  const double mb = sum[0] / count[0], mg = sum[1] / count[1], mr = sum[2] / count[2];
  const double s = mg + mr + mb, k = s / mg / 3;
  return {std::min(400, static_cast<int>(s / mr / 3 * 100 / k)),
          std::min(400, static_cast<int>(s / mb / 3 * 100 / k))};
}

// Every pixel from the block whose lower-right corner it is: green the mean
// of the block's two greens, red and blue from their four nearest samples
// weighted 9, 3, 3, 1 and the gain in 1/128; outside the frame a neighbour
// is taken 4 further in, which keeps its class.
Planes Demosaic(const Raw& raw, int mode, int gainRed, int gainBlue, int top) {
  Planes out;
  out.w = raw.w;
  out.h = raw.h;
  for (auto& c : out.c) c.resize(raw.v.size());
  const int64_t gr = static_cast<int64_t>(gainRed * 1.28),
                gb = static_cast<int64_t>(gainBlue * 1.28);
  for (int y = 0; y < raw.h; ++y)
    for (int x = 0; x < raw.w; ++x) {
      const bool redRow = RedRow(mode, y), redCol = RedColumn(mode, x);
      const int rRow = redRow ? y : y - 1, rRow2 = redRow ? y - 2 : y + 1;
      const int bRow = redRow ? y - 1 : y, bRow2 = redRow ? y + 1 : y - 2;
      const int rCol = redCol ? x : x - 1, rCol2 = redCol ? x - 2 : x + 1;
      const int bCol = redCol ? x - 1 : x, bCol2 = redCol ? x + 1 : x - 2;
      const int64_t red = 9 * raw.at(rCol, rRow) + 3 * raw.at(rCol2, rRow) +
                          3 * raw.at(rCol, rRow2) + raw.at(rCol2, rRow2);
      const int64_t blue = 9 * raw.at(bCol, bRow) + 3 * raw.at(bCol2, bRow) +
                           3 * raw.at(bCol, bRow2) + raw.at(bCol2, bRow2);
      out.at(0, x, y) = static_cast<int>(std::min<int64_t>((gb * blue) >> 11, top));
      out.at(1, x, y) = (raw.at(bCol, rRow) + raw.at(rCol, bRow)) / 2;
      out.at(2, x, y) = static_cast<int>(std::min<int64_t>((gr * red) >> 11, top));
    }
  return out;
}

// A camera that sends blue, green and red for every pixel: no demosaic, the
// samples themselves with red and blue times their gain in 1/128.
Planes GainedSamples(const Planes& samples, int gainRed, int gainBlue, int top) {
  Planes out = samples;
  const int64_t gr = static_cast<int64_t>(gainRed * 1.28),
                gb = static_cast<int64_t>(gainBlue * 1.28);
  for (int& v : out.c[0]) v = static_cast<int>(std::min<int64_t>((gb * v) >> 7, top));
  for (int& v : out.c[2]) v = static_cast<int>(std::min<int64_t>((gr * v) >> 7, top));
  return out;
}

// Red and blue gains the automatic white balance takes from such a frame:
// 100 x mean green / mean red (blue), at most 400.
std::pair<int, int> WhiteBalance(const Planes& samples) {
  double sum[3] = {};
  for (int ch = 0; ch < 3; ++ch)
    for (int v : samples.c[ch]) sum[ch] += v;
  return {std::min(400, static_cast<int>(sum[1] / sum[2] * 100)),
          std::min(400, static_cast<int>(sum[1] / sum[0] * 100))};
}

void HueSaturation(Planes& p, int hue, int saturation, int top) {
  if (hue == 0 && saturation == 0) return;
  const int shift = top == 255 ? 0 : 8;
  for (size_t i = 0; i < p.c[0].size(); ++i) {
    const uint32_t v = imaging::reference::HueSatPixel(p.c[0][i] >> shift, p.c[1][i] >> shift,
                                                       p.c[2][i] >> shift, hue, saturation);
    for (int ch = 0; ch < 3; ++ch) p.c[ch][i] = static_cast<int>((v >> (8 * ch)) & 0xFF) << shift;
  }
}

void Table(Planes& p, const std::vector<int>& table) {
  for (auto& c : p.c)
    for (int& v : c) v = table[static_cast<size_t>(v)];
}

void Gamma(Planes& p, int gamma, int top) {
  if (gamma == 100) return;
  std::vector<int> t(static_cast<size_t>(top) + 1, 0);
  for (int i = 1; i <= top; ++i)
    t[i] = std::min(top,
                    static_cast<int>(top * std::pow(static_cast<double>(i) / top, 100.0 / gamma)));
  Table(p, t);
}

void Contrast(Planes& p, int k, int top) {
  if (k == 0) return;
  const int scale = top == 255 ? 1 : 256;
  const int64_t kk = static_cast<int64_t>(k) * scale;
  const double range = top + 1.0;
  std::vector<int> t(static_cast<size_t>(top) + 1);
  for (int64_t i = 0; i <= top; ++i)
    t[i] = i < kk         ? 0
           : i > top - kk ? top
                          : static_cast<int>(range / (range - 2.0 * kk) * (i - kk));
  Table(p, t);
}

void Sharpness(Planes& p, int s, int top) {
  if (s == 0) return;
  const Planes src = p;
  for (int ch = 0; ch < 3; ++ch)
    for (int y = 2; y < p.h - 2; ++y)
      for (int x = 2; x < p.w - 2; ++x) {
        int sum = 0;
        for (int j = -2; j < 2; ++j)
          for (int i = -2; i < 2; ++i) sum += src.c[ch][static_cast<size_t>(y + j) * p.w + x + i];
        const int v = src.c[ch][static_cast<size_t>(y) * p.w + x];
        p.at(ch, x, y) = std::clamp(v + (v - (sum >> 4)) * s / 10, 0, top);
      }
}

void Brightness(Planes& p, int k, int top) {
  if (k == 0) return;
  for (auto& c : p.c)
    for (int& v : c) v = imaging::reference::Brightness(v, top, k);
}

struct ColourCase {
  const char* name;
  int storedColor;  // the "Color" value: 3 = 32-bit, 4 = 48-bit, 5 = 64-bit output
  int gainRed, gainBlue;
  bool autoWhite;
  int hue, saturation, gamma, contrast, sharpness, brightness;
};

constexpr ColourCase kCases[] = {
    {"32-bit, white balance by hand", 3, 130, 85, false, 0, 0, 100, 0, 0, 0},
    {"32-bit, automatic white balance, every filter", 3, 100, 100, true, 40, 60, 80, 12, 4, 20},
    {"48-bit, white balance by hand, every filter", 4, 140, 70, false, -75, -40, 140, -8, 6, -30},
    {"64-bit, automatic white balance, gamma, contrast, brightness", 5, 100, 100, true, 0, 0, 60,
     -20, 0, 40},
};

using ColourBuildTest = CameraTest;

TEST_F(ColourBuildTest, DeliveredColourFramesAreTheReferenceOfTheScene) {
  if (kBuildModel.bayerMode < 0 && !kBuildModel.threeSamples)
    GTEST_SKIP() << kBuildModel.name << " is a monochrome camera";
  emu::VirtualCamera* cam = Attach(kBuildModel.productId);
  ASSERT_NE(cam, nullptr);
  {
    Session first;  // lays out the settings
  }
  const int mode = kBuildModel.threeSamples
                       ? 0  // no mosaic: the Bayer mode has nothing to say
                       : MemoryBayerMode(kBuildModel.bayerMode, !kBuildModel.rowsTopDown, kHeight);
  for (const ColourCase& c : kCases) {
    SCOPED_TRACE(c.name);
    {
      auto slot = platform::RegistryKey::Open(BuildRoot() + "\\Camera_00");
      ASSERT_NE(slot, nullptr);
      ASSERT_TRUE(slot->SetDword("Color", static_cast<uint32_t>(c.storedColor)));
    }
    Session s;
    const int bits = c.storedColor == 3 ? 32 : c.storedColor == 4 ? 48 : 64;
    ASSERT_EQ(Orvane_GetColorMode(s), bits);
    ASSERT_EQ(
        Orvane_SetCaptureWindowEx(s, kBuildModel.width, 0, kWidth, kBuildModel.height, 0, kHeight),
        1);
    ASSERT_EQ(Orvane_SetBayerMode(s, mode), 1);
    ASSERT_EQ(Orvane_SetBayerGainRed(s, c.gainRed), 1);
    ASSERT_EQ(Orvane_SetBayerGainBlue(s, c.gainBlue), 1);
    ASSERT_EQ(Orvane_SetBayerGainAuto(s, c.autoWhite ? 1 : 0), 1);
    ASSERT_EQ(Orvane_SetHue(s, c.hue), 1);
    ASSERT_EQ(Orvane_SetSaturation(s, c.saturation), 1);
    ASSERT_EQ(Orvane_SetGamma(s, c.gamma), 1);
    ASSERT_EQ(Orvane_SetContrast(s, c.contrast), 1);
    ASSERT_EQ(Orvane_SetSharpness(s, c.sharpness), 1);
    ASSERT_EQ(Orvane_SetBrightness(s, c.brightness), 1);

    const size_t stride = (static_cast<size_t>(kWidth) * bits / 8 + 3) & ~size_t{3};
    std::vector<uint8_t> image(stride * kHeight);
    ASSERT_EQ(Orvane_SnapShot(s, image.data(), static_cast<int>(image.size()), 1), 1)
        << ::testing::PrintToString(s.Errors());

    // The frame the camera sent: 8-bit samples for the 24- and 32-bit
    // outputs, 16-bit ones (10 significant bits) for the wide outputs; one
    // sample per pixel, or three (blue, green, red) from the converter box.
    const emu::SceneParams scene = cam->CurrentScene();
    ASSERT_EQ(scene.bayerMode, kBuildModel.bayerMode);
    ASSERT_EQ(scene.samplesPerPixel, kBuildModel.threeSamples ? 3u : 1u);
    ASSERT_EQ(scene.width, static_cast<uint32_t>(kWidth));
    ASSERT_EQ(scene.height, static_cast<uint32_t>(kHeight));
    const bool narrow = bits <= 32;
    ASSERT_EQ(scene.bytesPerPixel, narrow ? 1u : 2u);
    const std::vector<uint8_t> sent = emu::RenderFrame(scene, cam->FrameCounter() - 1);
    auto sample = [&](size_t i) { return narrow ? sent[i] : sent[2 * i] | sent[2 * i + 1] << 8; };
    const int samples = kBuildModel.threeSamples ? 3 : 1;
    Raw raw;
    raw.w = kWidth;
    raw.h = kHeight;
    raw.v.resize(static_cast<size_t>(kWidth) * kHeight);
    Planes sentPlanes;
    sentPlanes.w = kWidth;
    sentPlanes.h = kHeight;
    for (auto& ch : sentPlanes.c) ch.resize(raw.v.size());
    for (int y = 0; y < kHeight; ++y) {
      const int cameraRow = kBuildModel.rowsTopDown ? y : kHeight - 1 - y;
      for (int x = 0; x < kWidth; ++x) {
        const size_t i = (static_cast<size_t>(cameraRow) * kWidth + x) * samples;
        raw.v[static_cast<size_t>(y) * kWidth + x] = sample(i);
        if (samples == 3)
          for (int ch = 0; ch < 3; ++ch) sentPlanes.at(ch, x, y) = sample(i + ch);
      }
    }

    const int top = narrow ? 255 : 65535;
    int gainRed = c.gainRed, gainBlue = c.gainBlue;
    if (c.autoWhite) {
      std::tie(gainRed, gainBlue) =
          kBuildModel.threeSamples ? WhiteBalance(sentPlanes) : WhiteBalance(raw, mode);
      EXPECT_EQ(Orvane_GetBayerGainRed(s, nullptr), gainRed);
      EXPECT_EQ(Orvane_GetBayerGainBlue(s, nullptr), gainBlue);
      EXPECT_EQ(Orvane_GetBayerGainGreen(s, nullptr), 100);
    }
    Planes expected = kBuildModel.threeSamples ? GainedSamples(sentPlanes, gainRed, gainBlue, top)
                                               : Demosaic(raw, mode, gainRed, gainBlue, top);
    HueSaturation(expected, c.hue, c.saturation, top);
    Gamma(expected, c.gamma, top);
    Contrast(expected, c.contrast, top);
    Sharpness(expected, c.sharpness, top);
    Brightness(expected, c.brightness, top);

    // Blue, green, red and a zero fourth byte or word, memory rows in order.
    const int sampleBytes = narrow ? 1 : 2;
    const int channels = bits == 24 || bits == 48 ? 3 : 4;
    int mismatches = 0;
    for (int y = 0; y < kHeight && mismatches < 5; ++y)
      for (int x = 0; x < kWidth && mismatches < 5; ++x)
        for (int ch = 0; ch < channels; ++ch) {
          const uint8_t* p = image.data() + y * stride + (x * channels + ch) * sampleBytes;
          const int got = sampleBytes == 1 ? p[0] : p[0] | p[1] << 8;
          const int want = ch < 3 ? expected.at(ch, x, y) : 0;
          if (got != want) {
            ADD_FAILURE() << "pixel " << x << "," << y << " channel " << ch << ": " << got
                          << " instead of " << want;
            ++mismatches;
          }
        }
    // A coloured picture: red and blue differ across it.
    EXPECT_NE(
        expected.at(2, kWidth / 4, kHeight / 2) - expected.at(0, kWidth / 4, kHeight / 2),
        expected.at(2, 3 * kWidth / 4, kHeight / 2) - expected.at(0, 3 * kWidth / 4, kHeight / 2));
  }
}

}  // namespace
}  // namespace orvane::test
