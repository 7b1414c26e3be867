#include "imaging/frame_pipeline.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "imaging/bayer.h"
#include "imaging/colour_frame.h"
#include "imaging/corrections.h"
#include "imaging/filters.h"
#include "imaging/pixel_routines.h"

namespace orvane::imaging {

namespace {

bool Usable(const CDibImage* img) { return img != nullptr && !img->Empty(); }

// Five windows: the four corners and the centre, as fractions of the size.
double IrisFactor(CDibImage& raw) {
  const double w = raw.Width(), h = raw.Height();
  struct Frac { double l, t, r, b; };
  static constexpr Frac kWindows[5] = {{0.1, 0.1, 0.2, 0.2},
                                       {0.1, 0.8, 0.2, 0.9},
                                       {0.45, 0.45, 0.55, 0.55},
                                       {0.8, 0.1, 0.9, 0.2},
                                       {0.8, 0.8, 0.9, 0.9}};
  const PixelRoutine mean = raw.BitsPerPixel() == 16 ? WindowMean16 : WindowMean8;
  double factor = 1.0;
  for (int i = 0; i < 5; ++i) {
    const Frac& f = kWindows[i];
    const RoutineRect r{static_cast<int>(f.l * w), static_cast<int>(f.t * h),
                        static_cast<int>(f.r * w), static_cast<int>(f.b * h)};
    const int m = ApplyPixelRoutine(raw, mean, raw, &r, r.left, r.top, nullptr);
    if (i == 0) {
      factor = m >= 201 ? 0.85 : m >= 161 ? 0.9 : m >= 100 ? 1.0 : 1.05;
    } else {
      factor += m >= 201 ? -0.15 : m > 160 ? -0.1 : m < 100 ? 0.05 : 0.0;
    }
  }
  return factor;
}

void AutoIris(CDibImage& raw, int mode, IrisControl& iris, FrameUpdates& up) {
  const double factor = IrisFactor(raw);
  if (factor > 0.6 && factor < 1.2) return;
  if (mode == 2) {
    int gain = 0, lo = 0, hi = 0;
    if (!iris.GetGain(gain) || !iris.GetGainLimits(lo, hi)) return;
    int v = static_cast<int>(std::max(gain, 4) * factor);
    if (factor > 1.0 && v <= 4) v = 4;
    v = std::min(std::max(v, lo), hi);
    if (!iris.SetGain(v)) return;
    up.gainChanged = true;
    up.gain = v;
  } else if (mode == 1) {
    int exposure = 0, lo = 0, hi = 0;
    if (!iris.GetExposure(exposure) || !iris.GetExposureLimits(lo, hi)) return;
    int v = static_cast<int>(static_cast<long long>(exposure * factor) & 0xFFFF);
    if (v == 0) v = 1;
    v = std::min(std::max(v, lo), hi);
    if (!iris.SetExposure(v)) return;
    up.exposureChanged = true;
    up.exposure = v;
    double seconds = 0.0;
    if (iris.GetRealExposure(seconds)) {
      up.realExposureValid = true;
      up.realExposure = seconds;
    }
  }
}

// Software mirroring, pair by pair: row r and row h-1-r trade places (the
// vertical order) and/or reverse their pixels (horizontal), together. Pairs
// can be done ahead of need, so that the demosaic of a colour frame finds its
// rows just mirrored and still in cache instead of after a whole pass.
class PairMirror {
 public:
  PairMirror(CDibImage& raw, const FrameSettings& s)
      : raw_(raw),
        rows_(!s.mirrorV && !s.sensorFrameTopDown),
        pixels_(s.mirrorH && !s.sensorMirrorsH),
        h_(raw.Height()) {}

  // Mirrors every pair whose upper row is above row `end`.
  void Upto(int end) {
    if (!rows_ && !pixels_) return;
    for (; next_ < Pairs() && next_ < end; ++next_) Pair(next_, h_ - 1 - next_);
  }
  void All() { Upto(h_); }
  // All pairs left, shared out on the pool when the frame is large.
  void All(WorkerPool* pool) {
    if (!rows_ && !pixels_) return;
    const int left = Pairs() - next_;
    const int parts = FilterBands(raw_, pool);
    if (parts <= 1 || left < parts) return All();
    const int from = next_;
    pool->Run(parts, [&](int i) {
      const int end = from + static_cast<int>(static_cast<long long>(left) * (i + 1) / parts);
      for (int r = from + static_cast<int>(static_cast<long long>(left) * i / parts); r < end; ++r)
        Pair(r, h_ - 1 - r);
    });
    next_ = Pairs();
  }

 private:
  void Pair(int a, int b) {
    if (pixels_) {
      Reverse(a);
      if (b != a) Reverse(b);
    }
    if (rows_ && b != a) std::swap_ranges(raw_.Row(a), raw_.Row(a) + raw_.Stride(), raw_.Row(b));
  }
  void Reverse(int y) {
    switch (raw_.BitsPerPixel()) {
      case 16: ReversePixels<2>(raw_.Row(y), raw_.Width()); break;
      case 24: ReversePixels<3>(raw_.Row(y), raw_.Width()); break;
      case 48: ReversePixels<6>(raw_.Row(y), raw_.Width()); break;
      default: std::reverse(raw_.Row(y), raw_.Row(y) + raw_.Width()); break;
    }
  }
  // Pixels of N bytes (three-sample frames have 3 and 6).
  template <size_t N>
  static void ReversePixels(uint8_t* row, int width) {
    for (int a = 0, b = width - 1; a < b; ++a, --b) {
      uint8_t t[N];
      std::memcpy(t, row + N * a, N);
      std::memcpy(row + N * a, row + N * b, N);
      std::memcpy(row + N * b, t, N);
    }
  }

  // The middle row of an odd height pairs with itself.
  int Pairs() const { return (h_ + 1) / 2; }

  CDibImage& raw_;
  bool rows_, pixels_;
  int h_;
  int next_ = 0;
};

BayerParams BayerOf(const FrameSettings& s) {
  return {s.bayerMode, s.bayerGainRed, s.bayerGainGreen, s.bayerGainBlue};
}

// The white-balance gains, after the automatic white balance (`balance`,
// which suits the source's layout) when it is on.
BayerParams WhiteBalanceGains(const CDibImage& src, FrameSettings& s, FrameUpdates& up,
                              bool (*balance)(const CDibImage&, BayerParams&)) {
  BayerParams p = BayerOf(s);
  if (s.bayerAutoWhiteBalance && balance(src, p)) {
    s.bayerGainRed = p.gainRed;
    s.bayerGainGreen = p.gainGreen;
    s.bayerGainBlue = p.gainBlue;
    up.bayerGainsChanged = true;
  }
  return p;
}

void RunDemosaic(CDibImage& dst, const CDibImage& src, FrameSettings& s, FrameUpdates& up) {
  Demosaic(dst, src, WhiteBalanceGains(src, s, up, AutoWhiteBalance));
}

void Grey(CDibImage& raw, CDibImage* rgb24, bool rawIsLuminance, FrameSettings& s,
          FrameUpdates& up) {
  if (s.greyMode == 1) {
    GreyParams p;
    p.bayerMode = s.bayerMode;
    std::copy(std::begin(s.greyGain), std::end(s.greyGain), p.gain);
    std::copy(std::begin(s.greyOffset), std::end(s.greyOffset), p.offset);
    if (s.greyAutoOneShot > 0) {
      if (GreyAutoGains(raw, p)) {
        std::copy(std::begin(p.gain), std::end(p.gain), s.greyGain);
        up.greyGainsChanged = true;
      }
      --s.greyAutoOneShot;
    }
    if (!GreyIsNeutral(p)) GreyCorrect(raw, p);
  } else if (s.greyMode == 2 && !rawIsLuminance && raw.BitsPerPixel() == 8 && Usable(rgb24)) {
    // Luminance through the colour image; a 16-bit frame is delivered as it is.
    RunDemosaic(*rgb24, raw, s, up);
    ApplyPixelRoutine(raw, Luminance24To8, *rgb24, nullptr, 0, 0, nullptr);
  }
}

// The demosaic of a colour frame, band by band as the filters reach the
// rows; with `mirror` the raw rows are mirrored just ahead of it.
class DemosaicSource final : public RowProducer {
 public:
  DemosaicSource(CDibImage& out, const CDibImage& raw, const BayerParams& gains, PairMirror* mirror)
      : out_(out), raw_(raw), gains_(gains), mirror_(mirror) {}
  void Rows(int first, int end) override {
    // Rows first - 2 .. end + 1 (or their folded stand-ins, nearer the
    // middle) are read: their pairs all have an upper row before end + 2.
    if (mirror_ != nullptr) mirror_->Upto(end + 2);
    DemosaicRows(out_, raw_, gains_, first, end);
  }
  void RowInto(int y, uint8_t* dst) const override {
    DemosaicRowInto(dst, out_.BitsPerPixel(), raw_, gains_, y);
  }

 private:
  CDibImage& out_;
  const CDibImage& raw_;
  BayerParams gains_;
  PairMirror* mirror_;
};

// The samples of a three-sample frame with the white-balance gains, band by
// band as the filters reach the rows (the frame is mirrored beforehand).
class ColourFrameSource final : public RowProducer {
 public:
  ColourFrameSource(CDibImage& out, const CDibImage& frame, const BayerParams& gains)
      : out_(out), frame_(frame), gains_(gains) {}
  void Rows(int first, int end) override { ColourFrameRows(out_, frame_, gains_, first, end); }
  void RowInto(int y, uint8_t* dst) const override {
    ColourFrameRowInto(dst, out_.BitsPerPixel(), frame_, gains_, y);
  }

 private:
  CDibImage& out_;
  const CDibImage& frame_;
  BayerParams gains_;
};

// The filters on the output image; `producer` (the demosaic of colour modes)
// fills its rows band by band just before the filters reach them.
void Filters(CDibImage& g, CDibImage* work, const FrameSettings& s, RowProducer* producer,
             WorkerPool* pool) {
  FilterValues f;
  if (s.colorMode >= 2) {  // grey images have no hue
    f.hue = s.hue;
    f.saturation = s.saturation;
  }
  f.gamma = s.gamma;
  f.contrast = s.contrast;
  f.brightness = s.brightness;
  if (s.sharpness != 0 && work != nullptr) {
    const bool same = Usable(work) && work->Width() == g.Width() && work->Height() == g.Height() &&
                      work->BitsPerPixel() == g.BitsPerPixel();
    if (same || work->CopyFormat(g)) f.sharpness = s.sharpness;
  }
  ApplyFilters(g, f.sharpness != 0 ? work : nullptr, f, producer, pool);
}

}  // namespace

CDibImage* RawImageFor(const FrameImages& images, int colorMode) {
  switch (colorMode) {
    case 1: case 4: case 5: return images.raw16;
    case 0: case 2: case 3: return images.raw8;
    default: return nullptr;
  }
}

CDibImage* OutputImageFor(const FrameImages& images, int colorMode) {
  switch (colorMode) {
    case 0: return images.raw8;
    case 1: return images.raw16;
    case 2: return images.rgb24;
    case 3: return images.rgb32;
    case 4: return images.rgb48;
    case 5: return images.rgb64;
    default: return nullptr;
  }
}

FrameUpdates ConvertFrame(FrameSettings& settings, const FrameImages& images, IrisControl* iris,
                          MaskLock& maskLock) {
  FrameUpdates up;
  try {
    CDibImage* raw = RawImageFor(images, settings.colorMode);
    if (!Usable(raw)) return up;
    const bool wide = raw->BitsPerPixel() == 16;

    if (iris != nullptr && (settings.autoIrisMode == 1 || settings.autoIrisMode == 2))
      AutoIris(*raw, settings.autoIrisMode, *iris, up);

    if (settings.maskFilter || settings.dotFilter) {
      std::lock_guard<MaskLock> lock(maskLock);
      if (settings.maskFilter) {
        const CDibImage* black = wide ? images.maskBlack16 : images.maskBlack8;
        const CDibImage* white = wide ? images.maskWhite16 : images.maskWhite8;
        const int border =
            (settings.configuredWidth == kReferenceWidth || settings.configuredHeight == kReferenceHeight)
                ? 2 : 0;
        if (Usable(black) && Usable(white))
          FlatFieldCorrect(*raw, *black, *white, border, settings.originX, settings.originY);
      }
      CDibImage* work = wide ? images.defectWork16 : images.defectWork8;
      if (settings.dotFilter && work != nullptr)
        DotFilter(*raw, wide ? images.defectBlack16 : images.defectBlack8,
                  wide ? images.defectWhite16 : images.defectWhite8, *work);
    }

    // A three-sample frame of the raw image's size; the raw image holds its
    // luminance.
    CDibImage* colourFrame =
        Usable(images.colourFrame) && images.colourFrame->Width() == raw->Width() &&
                images.colourFrame->Height() == raw->Height()
            ? images.colourFrame
            : nullptr;
    if (settings.colorMode <= 1)
      Grey(*raw, images.rgb24, colourFrame != nullptr, settings, up);

    CDibImage* out = OutputImageFor(images, settings.colorMode);
    // A colour frame is mirrored band by band just ahead of its demosaic;
    // the white balance reads the whole mirrored frame first, and bands on
    // several threads need the whole frame mirrored before they start.
    PairMirror mirror(*raw, settings);
    const bool shared = Usable(out) && FilterBands(*out, images.workers) > 1;
    const bool mirrorAhead = settings.colorMode >= 2 && colourFrame == nullptr && Usable(out) &&
                             !settings.bayerAutoWhiteBalance && !shared;
    if (!mirrorAhead) mirror.All(images.workers);
    if (!Usable(out)) return up;
    std::optional<DemosaicSource> demosaic;
    std::optional<ColourFrameSource> samples;
    RowProducer* producer = nullptr;
    if (settings.colorMode >= 2 && colourFrame != nullptr) {
      PairMirror(*colourFrame, settings).All(images.workers);
      producer =
          &samples.emplace(*out, *colourFrame,
                           WhiteBalanceGains(*colourFrame, settings, up, ColourFrameWhiteBalance));
    } else if (settings.colorMode >= 2) {
      producer =
          &demosaic.emplace(*out, *raw, WhiteBalanceGains(*raw, settings, up, AutoWhiteBalance),
                            mirrorAhead ? &mirror : nullptr);
    }
    Filters(*out, images.work, settings, producer, images.workers);
    mirror.All();
  } catch (...) {
    // Only allocation can fail here; the frame is then delivered as far as it got.
  }
  return up;
}

}  // namespace orvane::imaging
