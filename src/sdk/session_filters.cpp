// The filter-value dispatcher of the session.
#include <mutex>

#include "core/camera_core.h"
#include "sdk/filter_table.h"
#include "sdk/session.h"

namespace orvane::sdk {

namespace {

// The kind of filter a call names, once it may go on: Unknown, with the error
// recorded, when no camera is open or the id names no filter.
FilterKind CallKind(COrvane& session, int id) {
  // The camera check comes first, so a call with no open camera records only that error and never
  // the parameter error as well.
  if (!session.RequireCamera()) return FilterKind::Unknown;
  const FilterKind kind = KindOf(id);
  if (kind == FilterKind::Unknown) session.Errors().PushError(kErrParameter);
  return kind;
}

}  // namespace

int COrvane::SetFilterValue(int id, int value) {
  // For an Unknown kind, CallKind has already recorded the error. The three stored kinds share one
  // setter, which tells them apart by their table row and their id.
  switch (CallKind(*this, id)) {
    case FilterKind::Unknown:
      return 0;
    case FilterKind::Camera:
      return SetCameraFilter(id, value);
    case FilterKind::Stored:
    case FilterKind::PackedBayerGains:
    case FilterKind::Switch:
      return SetStoredFilter(id, value);
  }
  return 0;
}

int COrvane::SetStoredFilter(int id, int value) {
  const auto row = FindStoredFilter(id);
  // A table row's range is checked before frameLock is taken. The packed gains and the auto switch
  // have no row, so they accept any value.
  if (row && (value < row->minimum || value > row->maximum)) {
    errors.PushError(kErrParameter);
    return 0;
  }
  // The conversion reads these values with frameLock held.
  std::lock_guard<platform::CriticalSection> guard(frameLock);
  if (row) {
    filters.*(row->field) = value;
  } else if (id == ORVANE_FILTER_BAYER_GAIN_RGB) {
    // Each gain is one byte of the value. For example, 0x030201 gives red 1, green 2 and blue 3,
    // and any bits above bit 23 are dropped.
    const auto bits = static_cast<uint32_t>(value);
    filters.bayerGainRed = static_cast<int32_t>(bits & 0xFF);
    filters.bayerGainGreen = static_cast<int32_t>((bits >> 8) & 0xFF);
    filters.bayerGainBlue = static_cast<int32_t>((bits >> 16) & 0xFF);
  } else {  // ORVANE_FILTER_BAYER_GAIN_AUTO
    filters.bayerGainAuto = value != 0;
    // Turning automatic Bayer gain off also clears bayerAutoActive, so no automatic state outlives
    // the switch.
    if (!filters.bayerGainAuto) filters.bayerAutoActive = 0;
  }
  return 1;
}

int COrvane::GetFilterValue(int id, int* ok) {
  // ok is cleared first, so every failure path leaves it at 0. Only the paths that produce a value
  // set it to 1.
  if (ok) *ok = 0;
  const FilterKind kind = CallKind(*this, id);
  if (kind == FilterKind::Unknown) return 0;
  if (kind == FilterKind::Camera) return GetCameraFilter(id, ok);
  std::lock_guard<platform::CriticalSection> guard(frameLock);
  if (ok) *ok = 1;
  if (const auto row = FindStoredFilter(id)) return filters.*(row->field);
  if (id == ORVANE_FILTER_BAYER_GAIN_RGB) {
    // Packs the gains in the reverse of SetStoredFilter's order, one byte each. After a set of
    // 0x030201, this returns 0x030201 again.
    return (filters.bayerGainRed & 0xFF) | (filters.bayerGainGreen & 0xFF) << 8 |
           (filters.bayerGainBlue & 0xFF) << 16;
  }
  // Only the auto switch reaches this line, and it reads back as 0 or 1.
  return filters.bayerGainAuto;
}

int COrvane::CameraFeatureMissing(int* ok) {
  if (ok) *ok = 0;
  // Setters pass nullptr because they have no ok flag. Getters pass theirs, which stays 0.
  errors.PushError(kErrUnsupported);
  return 0;
}

int COrvane::SetCameraFilter(int id, int value) {
  auto inRange = [value](int minimum, int maximum) { return value >= minimum && value <= maximum; };
  auto refuseRange = [this] {
    errors.PushError(kErrParameter);
    return 0;
  };
  switch (id) {
    case ORVANE_FILTER_GLOBAL_GAIN:
      // The bounds come from the core on every call, so the check follows the camera that is open.
      if (!inRange(core->GetGainMin(), core->GetGainMax())) return refuseRange();
      core->SetGain(value);
      // Only the global gain is sent; the colour gains follow it in the
      // cache, so that a later re-apply keeps the picture as it is now.
      cache.globalGain = cache.colorGainRed = cache.colorGainGreen1 = cache.colorGainGreen2 =
          cache.colorGainBlue = value;
      return 1;
    case ORVANE_FILTER_COLOR_GAIN_RED:
    case ORVANE_FILTER_COLOR_GAIN_GREEN1:
    case ORVANE_FILTER_COLOR_GAIN_GREEN2:
    case ORVANE_FILTER_COLOR_GAIN_BLUE:
      if (!inRange(core->GetColorGainMin(), core->GetColorGainMax())) return refuseRange();
      if (id == ORVANE_FILTER_COLOR_GAIN_RED) {
        core->SetColorGainRed(value);
        cache.colorGainRed = value;
      } else if (id == ORVANE_FILTER_COLOR_GAIN_GREEN1) {
        core->SetColorGainGreen1(value);
        cache.colorGainGreen1 = value;
      } else if (id == ORVANE_FILTER_COLOR_GAIN_GREEN2) {
        core->SetColorGainGreen2(value);
        cache.colorGainGreen2 = value;
      } else {
        core->SetColorGainBlue(value);
        cache.colorGainBlue = value;
      }
      return 1;
    case ORVANE_FILTER_EXPOSURE_TIME:
      if (!inRange(core->GetExposureTimeMin(), core->GetExposureTimeMax())) return refuseRange();
      // realExposure is refreshed only when the camera took the value and can report its real
      // exposure time.
      if (core->SetExposure(static_cast<uint32_t>(value)) && core->IsRealExposureSupported()) {
        double seconds = 0.0;
        if (core->GetRealExposure(&seconds)) cache.realExposure = seconds;
      }
      cache.exposure = value;
      return 1;
    case ORVANE_FILTER_PELTIER:
      if (!core->IsCoolingSupported()) return CameraFeatureMissing(nullptr);
      // A refused Peltier setting returns 0 without recording an error, unlike the short-exposure
      // and black-level refusals below.
      if (!core->SetPeltier(value)) return 0;
      cache.peltierOn = value != 0;
      return 1;
    case ORVANE_FILTER_GAIN_MODE: {
      // There is no range check here. The driver's result is returned as it is, and the cache
      // changes only when that result is nonzero.
      const int result = core->DriverSwitchSet(value);
      if (result) cache.gainMode = value;
      return result;
    }
    case ORVANE_FILTER_SHORT_EXPOSURE:
      if (!HasShortExposureMode()) return CameraFeatureMissing(nullptr);
      // Any positive value turns the mode on, and zero or a negative value turns it off. The cache
      // below uses the same rule.
      if (!SwitchShortExposure(value > 0 ? 1 : 0)) {
        errors.PushError(kErrCameraRefused);
        return 0;
      }
      cache.shortExposure = value > 0;
      return 1;
    case ORVANE_FILTER_BLACK_LEVEL:
      if (!core->IsBlackLevelSupported()) return CameraFeatureMissing(nullptr);
      if (!core->SetBlackLevel(value)) {
        errors.PushError(kErrCameraRefused);
        return 0;
      }
      cache.blackLevel = value;
      errors.PushError(kErrSuccess);
      return 1;
    default:  // the temperature can only be read
      return refuseRange();
  }
}

int COrvane::GetCameraFilter(int id, int* ok) {
  // answer is the only place that sets ok to 1, so an early return leaves it at 0.
  auto answer = [ok](int value) {
    if (ok) *ok = 1;
    return value;
  };
  switch (id) {
    case ORVANE_FILTER_GLOBAL_GAIN:
      return answer(core->GetGain());
    case ORVANE_FILTER_COLOR_GAIN_RED:
      return answer(core->GetColorGainRed());
    case ORVANE_FILTER_COLOR_GAIN_GREEN1:
      return answer(core->GetColorGainGreen1());
    case ORVANE_FILTER_COLOR_GAIN_GREEN2:
      return answer(core->GetColorGainGreen2());
    case ORVANE_FILTER_COLOR_GAIN_BLUE:
      return answer(core->GetColorGainBlue());
    case ORVANE_FILTER_EXPOSURE_TIME:
      return answer(core->GetExposureTime());
    case ORVANE_FILTER_PELTIER: {
      if (!core->IsCoolingSupported()) {
        CameraFeatureMissing(ok);
        // The Peltier and temperature failures return -1, while the others return 0, so ok is the
        // flag to test.
        return -1;
      }
      int on = 0;
      // A failed Peltier read returns -1 with ok still 0 and no error recorded.
      if (!core->GetPeltier(&on)) return -1;
      return answer(on);
    }
    case ORVANE_FILTER_TEMPERATURE:
      // Only the floating-point reading exists (Orvane_GetTemperatureEx).
      CameraFeatureMissing(ok);
      return -1;
    case ORVANE_FILTER_GAIN_MODE:
      return answer(core->DriverSwitchGet());
    case ORVANE_FILTER_SHORT_EXPOSURE: {
      const int state = ShortExposureState();
      // A driver answer of -1 means the camera has no such mode. Any other nonzero state reads
      // back as 1.
      if (state == -1) return CameraFeatureMissing(ok);
      errors.PushError(kErrSuccess);
      return answer(state ? 1 : 0);
    }
    case ORVANE_FILTER_BLACK_LEVEL:
      if (!core->IsBlackLevelSupported()) return CameraFeatureMissing(ok);
      // The read also refreshes the cache, so a later re-apply uses the camera's current black
      // level.
      cache.blackLevel = core->GetBlackLevel();
      errors.PushError(kErrSuccess);
      return answer(cache.blackLevel);
    default:
      errors.PushError(kErrParameter);
      return 0;
  }
}

// The camera's short-exposure mode lives in a driver-specific getter that
// answers -1 when the camera has no such mode, and in the setter that the
// core forwards next to it (the same getter/setter pairing as the gain-mode
// switch).
int COrvane::ShortExposureState() { return core->DriverOp128(); }
// Support is found by reading the state, so each check is one driver call.
bool COrvane::HasShortExposureMode() { return ShortExposureState() != -1; }
int COrvane::SwitchShortExposure(int on) { return core->DriverOp129(on); }

}  // namespace orvane::sdk
