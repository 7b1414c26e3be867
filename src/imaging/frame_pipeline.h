// ConvertFrame: the per-frame conversion from the raw image to the output
// image of the colour mode.
//
// Order: automatic iris, flat-field correction and dot filter (under the mask
// lock), grey correction (modes 0 and 1), software mirroring, demosaic
// (colour modes; three-sample frames give their samples instead), then
// hue/saturation, gamma, contrast, sharpness and brightness on the output
// image.
//
// The pipeline knows nothing of cameras or sessions: the caller fills a
// FrameSettings from its own fields, hands over its images, an IrisControl
// that reaches the camera's gain and exposure, and its mask lock. Values the
// pipeline changes (one-shot grey gains, white-balance gains, the auto-iris
// gain or exposure) are written back into the FrameSettings and flagged in
// the returned FrameUpdates, so the caller can store them and refresh its
// dialogs.
//
// Thread: the delivering thread, with the caller's frame lock held; large
// frames are shared out on the caller's worker pool while it waits.
#pragma once

#include <mutex>

#include "imaging/dib_image.h"
#include "imaging/worker_pool.h"

namespace orvane::imaging {

// Colour mode index: 0..5 for 8, 16, 24, 32, 48, 64 bits per pixel.
inline constexpr int kColorModeCount = 6;
constexpr int ColorModeBits(int colorMode) {
  constexpr int kBits[kColorModeCount] = {8, 16, 24, 32, 48, 64};
  return colorMode >= 0 && colorMode < kColorModeCount ? kBits[colorMode] : -1;
}

// Grey correction channel order (gains and offsets).
enum GreyChannel { kGreyR = 0, kGreyG1 = 1, kGreyG2 = 2, kGreyB = 3 };

// Every value the conversion reads. Filter values use the same ranges and
// neutral values as the session's filter settings.
struct FrameSettings {
  int colorMode = 0;     // 0..5
  int autoIrisMode = 0;  // 0 off, 1 exposure, 2 gain

  // Mirroring: the session's flags and whether the open sensor produces the
  // orientation itself (then no software mirroring for that axis).
  bool mirrorH = false;
  bool mirrorV = false;
  bool sensorMirrorsH = false;     // core: horizontal mirror done in hardware
  bool sensorFrameTopDown = false;  // core: sensor produces the vertical orientation

  // Flat-field correction and dot filter.
  bool maskFilter = false;
  bool dotFilter = false;
  int configuredWidth = 0;   // session image size before subsampling (border rule)
  int configuredHeight = 0;
  int originX = 0;  // image origin on the sensor: reference pixel offset
  int originY = 0;

  // Grey correction (modes 0 and 1).
  int greyMode = 0;                          // 0 off, 1 gain/offset, 2 luminance
  int greyGain[4] = {128, 128, 128, 128};    // R, G1, G2, B (1/128 units)
  int greyOffset[4] = {128, 128, 128, 128};  // R, G1, G2, B
  int greyAutoOneShot = 0;                   // > 0: compute gains now; decremented when used

  // Bayer demosaic.
  int bayerMode = 0;  // 0..3
  int bayerGainRed = 100;
  int bayerGainGreen = 100;
  int bayerGainBlue = 100;
  bool bayerAutoWhiteBalance = false;

  // Filters.
  int hue = 0;         // -360..360
  int saturation = 0;  // -255..255
  int gamma = 100;     // 0..200
  int contrast = 0;    // -127..127
  int sharpness = 0;   // 0..30
  int brightness = 0;  // -255..255
};

// What the conversion changed. The new values are also in FrameSettings.
struct FrameUpdates {
  bool gainChanged = false;  // auto iris (gain): new global gain in `gain`;
  int gain = 0;              // the caller caches it as global and all four colour gains
  bool exposureChanged = false;  // auto iris (exposure): new exposure in `exposure`
  int exposure = 0;              // exposure-time units
  bool realExposureValid = false;  // the core reports exposure in time units:
  double realExposure = 0.0;       // read back after setting, seconds
  bool greyGainsChanged = false;   // one-shot grey gains computed (greyGain, greyAutoOneShot)
  bool bayerGainsChanged = false;  // automatic white balance ran (bayerGain*)
};

// The camera's gain and exposure as the automatic iris needs them. The
// session implements it on top of the camera core. Every call returns false
// when the camera refuses; the iris then leaves that value alone.
class IrisControl {
 public:
  virtual ~IrisControl() = default;
  virtual bool GetGain(int& gain) = 0;
  virtual bool GetGainLimits(int& minimum, int& maximum) = 0;
  virtual bool SetGain(int gain) = 0;
  virtual bool GetExposure(int& exposure) = 0;  // exposure-time units
  virtual bool GetExposureLimits(int& minimum, int& maximum) = 0;
  virtual bool SetExposure(int exposure) = 0;
  // True, with the value in seconds, when the core keeps a real exposure time.
  virtual bool GetRealExposure(double& seconds) { (void)seconds; return false; }
};

// The mask lock as a plain lockable, so that any mutex type of the caller
// can be used (see LockRef).
class MaskLock {
 public:
  virtual ~MaskLock() = default;
  virtual void lock() = 0;
  virtual void unlock() = 0;
};

// Adapts any BasicLockable (std::mutex, a recursive critical section...).
template <class Mutex>
class LockRef final : public MaskLock {
 public:
  explicit LockRef(Mutex& m) : m_(m) {}
  void lock() override { m_.lock(); }
  void unlock() override { m_.unlock(); }

 private:
  Mutex& m_;
};

// The session's images. Null pointers are allowed for images the mode does
// not use; a step whose image is missing or empty is skipped.
struct FrameImages {
  CDibImage* raw8 = nullptr;
  CDibImage* raw16 = nullptr;
  CDibImage* rgb24 = nullptr;
  CDibImage* rgb32 = nullptr;
  CDibImage* rgb48 = nullptr;
  CDibImage* rgb64 = nullptr;
  CDibImage* work = nullptr;  // copy of the output before sharpening (re-made when its format differs)

  // A frame of three samples per pixel (24 or 48 bits: blue, green, red),
  // as the converter box sends it; null for cameras that send one sample.
  // When given, the raw image holds its luminance, and colour modes take it
  // as their colour image instead of demosaicing the raw image: it is
  // mirrored like the raw image, the white-balance gains and the colour
  // filters apply, grey mode 2 (luminance) has nothing left to do.
  CDibImage* colourFrame = nullptr;

  // Flat-field references, defect maps and per-frame dot marks (guarded by the mask lock).
  const CDibImage* maskBlack8 = nullptr;
  const CDibImage* maskWhite8 = nullptr;
  const CDibImage* maskBlack16 = nullptr;
  const CDibImage* maskWhite16 = nullptr;
  const CDibImage* defectBlack8 = nullptr;
  const CDibImage* defectWhite8 = nullptr;
  const CDibImage* defectBlack16 = nullptr;
  const CDibImage* defectWhite16 = nullptr;
  CDibImage* defectWork8 = nullptr;
  CDibImage* defectWork16 = nullptr;

  // The session's conversion threads: frames of a megapixel and more are
  // converted in bands on them. Null: all on the calling thread.
  WorkerPool* workers = nullptr;
};

// The raw image of a colour mode (raw16 for 1, 4, 5, else raw8); null for an
// index outside 0..5.
CDibImage* RawImageFor(const FrameImages& images, int colorMode);
// The output image of a colour mode (raw8, raw16, rgb24, rgb32, rgb48, rgb64).
CDibImage* OutputImageFor(const FrameImages& images, int colorMode);

// Converts the frame in the mode's raw image into the mode's output image.
// `iris` may be null (no automatic iris). Never throws.
FrameUpdates ConvertFrame(FrameSettings& settings, const FrameImages& images,
                          IrisControl* iris, MaskLock& maskLock);

}  // namespace orvane::imaging
