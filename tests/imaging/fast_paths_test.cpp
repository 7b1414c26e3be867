// The vectorised row routines against the plain per-pixel formulas in
// reference.h, over random frames of both depths, odd and tiny sizes and
// every phase; once for each vector level the processor has (AVX-512 with
// and without VBMI, AVX2, none), so every hand-written form is checked on a
// machine with the highest.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <mutex>
#include <random>
#include <string>

#include "imaging/bayer.h"
#include "imaging/cpu_features.h"
#include "imaging/filters.h"
#include "imaging/frame_pipeline.h"
#include "reference.h"

namespace orvane::imaging {
namespace {

// Random samples in every byte of the pixel memory (padding included), so a
// routine that reads or writes the wrong sample shows up.
void FillRandom(CDibImage& img, int w, int h, int bits, std::mt19937& rng, int maxSample) {
  // Samples are written over the whole stride, so padding bytes are random too.
  ASSERT_TRUE(img.Create(w, h, bits));
  std::uniform_int_distribution<int> d(0, maxSample);
  // 16-, 48- and 64-bit images hold 16-bit samples, so the stride is counted in words.
  const bool wide = bits == 16 || bits == 48 || bits == 64;
  const int samples = img.Stride() / (wide ? 2 : 1);
  for (int y = 0; y < h; ++y)
    for (int i = 0; i < samples; ++i) {
      if (wide) reinterpret_cast<uint16_t*>(img.Row(y))[i] = static_cast<uint16_t>(d(rng));
      else img.Row(y)[i] = static_cast<uint8_t>(d(rng));
    }
}

// Padding is part of the compare, so a routine whose padding bytes differ from the reference's
// fails.
bool SameBytes(const CDibImage& a, const CDibImage& b) {
  return a.Width() == b.Width() && a.Height() == b.Height() && a.Stride() == b.Stride() &&
         std::memcmp(a.Bits(), b.Bits(), a.SizeBytes()) == 0;
}

// Each test runs once per vector level, and SetUp limits the routine choice to that level.
class FastPaths : public ::testing::TestWithParam<cpu::Level> {
 protected:
  void SetUp() override { cpu::LimitLevel(GetParam()); }
  // TearDown lifts the limit again, so later tests are not left at a lower level.
  void TearDown() override { cpu::LimitLevel(cpu::Level::kAvx512Vbmi); }
};

// Gives each instantiation a readable name from its level.
std::string LevelName(const ::testing::TestParamInfo<cpu::Level>& info) {
  switch (info.param) {
    case cpu::Level::kAvx512Vbmi: return "Avx512Vbmi";
    case cpu::Level::kAvx512: return "Avx512";
    case cpu::Level::kAvx2: return "Avx2";
    default: return "Plain";
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, FastPaths,
                         ::testing::Values(cpu::Level::kAvx512Vbmi, cpu::Level::kAvx512, cpu::Level::kAvx2,
                                           cpu::Level::kPlain),
                         LevelName);

struct Size { int w, h; };
// Tiny frames, odd widths and heights, 64 itself, and widths such as 67 and 130 that are not
// multiples of 64.
constexpr Size kSizes[] = {{1, 1}, {2, 3}, {3, 2}, {4, 4}, {5, 5}, {6, 7}, {7, 6},
                           {33, 17}, {64, 9}, {67, 13}, {130, 11}};

TEST_P(FastPaths, DemosaicMatchesPerPixelFormula) {
  std::mt19937 rng(7);
  // Raw depth, colour depth and largest sample. The last entry keeps 16-bit raw samples within 10
  // bits.
  struct Depth { int src, dst, maxSample; } depths[] = {
      {8, 24, 255}, {8, 32, 255}, {16, 48, 65535}, {16, 64, 65535}, {16, 48, 1023}};
  // Each of the four modes (the first field) with a different set of gains, among them 0 and 400.
  const BayerParams gains[] = {{0, 100, 100, 100}, {1, 400, 100, 37}, {2, 0, 100, 251}, {3, 130, 100, 90}};
  for (const auto& d : depths)
    for (const auto& s : kSizes)
      for (const auto& p : gains) {
        CDibImage raw, fast, ref;
        FillRandom(raw, s.w, s.h, d.src, rng, d.maxSample);
        // The output starts random and the reference gets the same bytes. Any byte the demosaic
        // leaves alone, such as padding, must therefore be left alone by both.
        FillRandom(fast, s.w, s.h, d.dst, rng, 65535);
        ASSERT_TRUE(ref.CopyFormat(fast));
        std::memcpy(ref.Bits(), fast.Bits(), fast.SizeBytes());
        ASSERT_TRUE(Demosaic(fast, raw, p));
        reference::Demosaic(ref, raw, p);
        ASSERT_TRUE(SameBytes(fast, ref)) << d.dst << " " << s.w << "x" << s.h << " mode " << p.bayerMode;
      }
}

TEST_P(FastPaths, HueSaturationMatchesPerPixelFormula) {
  std::mt19937 rng(11);
  // Hue and saturation at both ends of their ranges and at zero.
  struct Setting { int hue, sat; } settings[] = {{30, 40}, {-200, -255}, {359, 255}, {0, 100}, {90, 0}};
  for (int bits : {24, 32, 48, 64})
    for (const auto& s : {Size{67, 5}, Size{1, 1}, Size{130, 3}})
      for (const auto& st : settings) {
        CDibImage fast, ref;
        FillRandom(fast, s.w, s.h, bits, rng, bits <= 32 ? 255 : 65535);
        ASSERT_TRUE(ref.CopyFormat(fast));
        std::memcpy(ref.Bits(), fast.Bits(), fast.SizeBytes());
        ApplyHueSaturation(fast, st.hue, st.sat);
        reference::HueSaturation(ref, st.hue, st.sat);
        ASSERT_TRUE(SameBytes(fast, ref)) << bits << " " << s.w << " hue " << st.hue << " sat " << st.sat;
      }
  // Every blue and green with every third red (0, 3, ..., 255): greys, the
  // edges of each sextant and full chroma, in a third of all colours.
  CDibImage all, ref;
  // 86 * 65536 / 4096 = 1376 rows of 4096 pixels hold 86 * 65536 pixels. Pixel index v puts its
  // low byte in blue, its next byte in green, and v >> 16 (0 to 85) times 3 in red, so the last
  // pixel has red 255.
  constexpr int kRows = 86 * 65536 / 4096;
  ASSERT_TRUE(all.Create(4096, kRows, 24));
  for (int y = 0; y < kRows; ++y)
    for (int x = 0; x < 4096; ++x) {
      const int v = y * 4096 + x;
      all.Row(y)[3 * x] = static_cast<uint8_t>(v);
      all.Row(y)[3 * x + 1] = static_cast<uint8_t>(v >> 8);
      all.Row(y)[3 * x + 2] = static_cast<uint8_t>(3 * (v >> 16));
    }
  ASSERT_TRUE(ref.CopyFormat(all));
  std::memcpy(ref.Bits(), all.Bits(), all.SizeBytes());
  ApplyHueSaturation(all, 137, -90);
  for (int y = 0; y < kRows; ++y)
    for (int x = 0; x < 4096; ++x) {
      const uint8_t* p = ref.Row(y) + 3 * x;
      // The reference packs blue, green and red into one value with blue lowest, matching the
      // compare below.
      const uint32_t v = reference::HueSatPixel(p[0], p[1], p[2], 137, -90);
      const uint8_t* q = all.Row(y) + 3 * x;
      ASSERT_EQ(q[0] | q[1] << 8 | q[2] << 16, static_cast<int>(v)) << int{p[0]} << "," << int{p[1]} << "," << int{p[2]};
    }
}

// Sharpness reads from src and writes into the image given first, so both outputs start as copies
// of the same source.
TEST_P(FastPaths, SharpnessMatchesPerPixelFormula) {
  std::mt19937 rng(5);
  for (int bits : {8, 16, 24, 32, 48, 64})
    for (const auto& s : {Size{5, 5}, Size{6, 9}, Size{67, 13}})
      for (int sharp : {1, 7, 30}) {
        CDibImage src, fast, ref;
        // 16-bit grey and 48- and 64-bit colour take full 16-bit samples.
        FillRandom(src, s.w, s.h, bits, rng, bits == 16 || bits >= 48 ? 65535 : 255);
        ASSERT_TRUE(fast.CopyFormat(src));
        ASSERT_TRUE(ref.CopyFormat(src));
        std::memcpy(fast.Bits(), src.Bits(), src.SizeBytes());
        std::memcpy(ref.Bits(), src.Bits(), src.SizeBytes());
        ApplySharpness(fast, src, sharp);
        reference::Sharpness(ref, src, sharp);
        ASSERT_TRUE(SameBytes(fast, ref)) << bits << " " << s.w << "x" << s.h << " s " << sharp;
      }
}

// Table look-ups (brightness stands for every table filter) sample by sample,
// over widths that end inside a vector; the fourth channel stays.
TEST_P(FastPaths, TableLookUpMatchesPerSampleFormula) {
  std::mt19937 rng(13);
  for (int bits : {8, 16, 24, 32, 48, 64})
    for (const auto& s : {Size{1, 1}, Size{67, 3}, Size{130, 2}})
      for (int bright : {20, -40, 255}) {
        CDibImage img, before;
        const bool wide = bits == 16 || bits >= 48;
        FillRandom(img, s.w, s.h, bits, rng, wide ? 65535 : 255);
        ASSERT_TRUE(before.CopyFormat(img));
        std::memcpy(before.Bits(), img.Bits(), img.SizeBytes());
        ApplyBrightness(img, bright);
        // One channel for grey, four for 32 and 64 bits, and three otherwise.
        const int channels = bits == 8 || bits == 16 ? 1 : (bits == 32 || bits == 64 ? 4 : 3);
        for (int y = 0; y < s.h; ++y)
          for (int x = 0; x < s.w; ++x)
            for (int c = 0; c < channels; ++c) {
              const int v = reference::Sample(before, x, y, c);
              // The fourth channel must come out unchanged. Every other sample follows the
              // per-sample formula with its depth's maximum.
              const int expected = c == 3 ? v : reference::Brightness(v, wide ? 65535 : 255, bright);
              ASSERT_EQ(reference::Sample(img, x, y, c), expected) << bits << " " << x << "," << y << " c" << c;
            }
      }
}

// Colour frames are mirrored pair by pair just ahead of the demosaic bands:
// the raw frame ends up fully mirrored and the colour image is the demosaic
// of the mirrored frame, for every mirror setting and odd heights.
TEST_P(FastPaths, MirrorAheadOfDemosaicEqualsWholeMirror) {
  std::mt19937 rng(17);
  // Colour modes start at 2, and modes 4 and up take a 16-bit raw frame. mode - 2 picks the output
  // among the four colour images in order.
  for (int mode = 2; mode < kColorModeCount; ++mode)
    for (const auto& s : {Size{1500, 41}, Size{67, 13}, Size{5, 4}})  // 1500 wide: bands of 5..14 rows
      for (int m = 0; m < 4; ++m) {
        // Bit 0 of m mirrors horizontally and bit 1 vertically.
        const bool mirrorH = (m & 1) != 0, mirrorV = (m & 2) != 0;
        const bool wide = mode >= 4;
        CDibImage raw8, raw16, rgb24, rgb32, rgb48, rgb64, original;
        CDibImage& raw = wide ? raw16 : raw8;
        FillRandom(raw, s.w, s.h, wide ? 16 : 8, rng, wide ? 65535 : 255);
        ASSERT_TRUE(original.CopyFormat(raw));
        std::memcpy(original.Bits(), raw.Bits(), raw.SizeBytes());
        CDibImage* rgb[] = {&rgb24, &rgb32, &rgb48, &rgb64};
        CDibImage& out = *rgb[mode - 2];
        FillRandom(out, s.w, s.h, ColorModeBits(mode), rng, wide ? 65535 : 255);
        CDibImage mirrored, ref;
        ASSERT_TRUE(mirrored.CopyFormat(raw));
        // Without the vertical mirror the expected raw frame is the original upside down; with it,
        // rows stay. The conversion's own row flip and the vertical mirror therefore cancel.
        for (int y = 0; y < s.h; ++y)
          for (int x = 0; x < s.w; ++x)
            reference::SetSample(mirrored, x, y, 0,
                                 reference::Sample(original, mirrorH ? s.w - 1 - x : x, mirrorV ? y : s.h - 1 - y));
        ASSERT_TRUE(ref.CopyFormat(out));
        std::memcpy(ref.Bits(), out.Bits(), out.SizeBytes());
        // The expected colour image is the demosaic of the mirrored frame in mode 2 with every
        // gain at 100.
        reference::Demosaic(ref, mirrored, BayerParams{2, 100, 100, 100});

        // All raw and colour buffers are handed over, and the settings decide which raw and output
        // image are used.
        FrameImages im;
        im.raw8 = &raw8; im.raw16 = &raw16; im.rgb24 = &rgb24; im.rgb32 = &rgb32;
        im.rgb48 = &rgb48; im.rgb64 = &rgb64;
        FrameSettings fs;
        fs.colorMode = mode;
        fs.bayerMode = 2;
        fs.mirrorH = mirrorH;
        fs.mirrorV = mirrorV;
        std::mutex mu;
        LockRef<std::mutex> lock(mu);
        ConvertFrame(fs, im, nullptr, lock);
        // The raw frame itself must be left mirrored, not only the colour output.
        for (int y = 0; y < s.h; ++y)
          for (int x = 0; x < s.w; ++x)
            ASSERT_EQ(reference::Sample(raw, x, y), reference::Sample(mirrored, x, y))
                << "mode " << mode << " " << s.w << "x" << s.h << " mirror " << m << " at " << x << "," << y;
        ASSERT_TRUE(SameBytes(out, ref)) << "mode " << mode << " " << s.w << "x" << s.h << " mirror " << m;
      }
}

// The whole conversion with every filter on equals the filters applied one by
// one in their order (so fusing passes changes no sample).
TEST_P(FastPaths, ConvertFrameEqualsFiltersOneByOne) {
  std::mt19937 rng(3);
  // Settings mix strong and opposite-signed values for each filter, plus one with only gamma set,
  // at 100.
  struct Setting { int hue, sat, gamma, contrast, sharp, bright; } settings[] = {
      {30, 40, 80, 10, 5, 20}, {0, 0, 150, -60, 0, -40}, {-90, 0, 100, 0, 30, 255},
      {0, -255, 0, 127, 3, 0}, {0, 0, 100, 0, 0, 0}};
  // 1500 x 23 colour images are demosaiced and filtered in several bands.
  for (int mode = 0; mode < kColorModeCount; ++mode)
    for (const auto& s : {Size{67, 13}, Size{6, 5}, Size{1500, 23}})
      for (const auto& st : settings) {
        // Modes 1 and 4 up use a 16-bit raw frame. Modes 0 and 1 have no colour image, so the raw
        // frame itself is filtered and compared.
        const bool wide = mode == 1 || mode >= 4;
        CDibImage raw8, raw16, rgb24, rgb32, rgb48, rgb64, work;
        CDibImage& raw = wide ? raw16 : raw8;
        FillRandom(raw, s.w, s.h, wide ? 16 : 8, rng, wide ? 65535 : 255);
        CDibImage expected;
        ASSERT_TRUE(expected.CopyFormat(raw));
        std::memcpy(expected.Bits(), raw.Bits(), raw.SizeBytes());
        CDibImage* out = &raw;
        if (mode >= 2) {
          CDibImage* rgb[] = {&rgb24, &rgb32, &rgb48, &rgb64};
          out = rgb[mode - 2];
          FillRandom(*out, s.w, s.h, ColorModeBits(mode), rng, wide ? 65535 : 255);
        }
        FrameImages im;
        im.raw8 = &raw8; im.raw16 = &raw16; im.rgb24 = &rgb24; im.rgb32 = &rgb32;
        im.rgb48 = &rgb48; im.rgb64 = &rgb64; im.work = &work;
        FrameSettings fs;
        fs.colorMode = mode;
        fs.sensorFrameTopDown = true;  // no row flip: compare with the raw frame as it is
        fs.bayerMode = 1;
        fs.hue = st.hue; fs.saturation = st.sat; fs.gamma = st.gamma; fs.contrast = st.contrast;
        fs.sharpness = st.sharp; fs.brightness = st.bright;

        CDibImage ref;
        // Colour modes get the demosaic and then hue and saturation; grey modes start from the raw
        // frame as it is.
        if (mode >= 2) {
          ASSERT_TRUE(ref.CopyFormat(*out));
          std::memcpy(ref.Bits(), out->Bits(), out->SizeBytes());
          reference::Demosaic(ref, expected, BayerParams{1, 100, 100, 100});
          reference::HueSaturation(ref, st.hue, st.sat);
        } else {
          ASSERT_TRUE(ref.CopyFormat(expected));
          std::memcpy(ref.Bits(), expected.Bits(), expected.SizeBytes());
        }
        // The reference order is gamma, contrast, sharpness, then brightness.
        ApplyGamma(ref, st.gamma);
        ApplyContrast(ref, st.contrast);
        if (st.sharp != 0) {
          CDibImage copy;
          ASSERT_TRUE(copy.CopyFormat(ref));
          std::memcpy(copy.Bits(), ref.Bits(), ref.SizeBytes());
          // Sharpness reads from an unchanged copy, so no pixel reads a neighbour that is already
          // sharpened.
          reference::Sharpness(ref, copy, st.sharp);
        }
        ApplyBrightness(ref, st.bright);

        std::mutex m;
        LockRef<std::mutex> lock(m);
        // For grey modes out is the raw frame, so the in-place result is what gets compared.
        ConvertFrame(fs, im, nullptr, lock);
        ASSERT_TRUE(SameBytes(*out, ref)) << "mode " << mode << " " << s.w << "x" << s.h
                                          << " gamma " << st.gamma << " sharp " << st.sharp;
      }
}

}  // namespace
}  // namespace orvane::imaging
