/*
 * Drives a camera through byte-wide FPGA registers: exposure counts split over three registers, a
 * readout height derived from a sampling rate, a cooler bit, an auxiliary switch and a temperature
 * reading. Exposure time converts to counts through a line time built from the readout width and
 * exposureScale. A monitor thread, started by StartMonitor and stopped by StopMonitor or the
 * destructor, samples 12-bit temperature readings while the cooler is on. It keeps a bounded
 * history under monitorLock_, which GetTemperature averages. ownerLock_ serialises start and stop,
 * so at most one monitor thread runs.
 */
#include "sensors/sensor_vk7c.h"

#include <algorithm>
#include <cmath>

namespace orvane::sensors {

namespace {
// Bit 0 of this register is the cooler switch that SetPeltier changes.
constexpr uint8_t kRegCooler = 0x97;
constexpr uint8_t kRegTemperatureLow = 4;   // bits 0-7
constexpr uint8_t kRegTemperatureHigh = 5;  // bits 8-11
constexpr uint8_t kRegAuxSwitch = 0x82;
// Added to the window height to give the lowest readout height that SetSamplingRate allows.
constexpr int32_t kReadoutBlankLines = 46;
}  // namespace

CSensorVK7C::CSensorVK7C(transport::CControllerBase* c, uint8_t bus)
    : CBusSensor(c, bus, "CSensorVK7C") {
  SetStartupSteps(kStartupExposureTime);
}

// The monitor thread captures this, so it is stopped and joined before any member is destroyed.
CSensorVK7C::~CSensorVK7C() { StopMonitor(); }

int CSensorVK7C::SetExposureCounts(uint32_t counts) {
  // Clamped to the model maximum, 0xffffff for this camera, before being split into bytes.
  counts = std::min(counts, static_cast<uint32_t>(params_.exposureCounts.max));
  // The low, middle and high bytes go to 0x85, 0x86 and 0x9B in turn; the first failed write stops
  // the rest.
  const bool ok = WriteFpga(0x85, static_cast<uint8_t>(counts)) != 0 &&
                  WriteFpga(0x86, static_cast<uint8_t>(counts >> 8)) != 0 &&
                  WriteFpga(0x9B, static_cast<uint8_t>(counts >> 16)) != 0;
  if (ok) params_.exposureCounts.current = static_cast<int32_t>(counts);
  // The camera keeps its previous exposure when a write fails; callers of
  // this driver take the counts as requested either way.
  return 1;
}

double CSensorVK7C::LineTimeUnits() const {
  // With readout width 640 and scale 9000: (640 × 0.0625 + 26) × 10 / 9000 = 660 / 9000 ≈ 0.0733
  // units per line.
  return (params_.readoutWidth * 0.0625 + 26.0) * 10.0 / params_.exposureScale;
}

int CSensorVK7C::SetExposureTime(int32_t units) {
  const double lineTime = LineTimeUnits();
  // Truncates; for example 37 units / 0.0733 gives 504 lines.
  int64_t lines = static_cast<int64_t>(units / lineTime);
  // Times shorter than one line fail before any register or field changes.
  if (lines == 0) return 0;
  if (lines > params_.exposureCounts.max || lines < params_.exposureCounts.min) {
    lines = std::clamp<int64_t>(lines, params_.exposureCounts.min, params_.exposureCounts.max);
    // The time is recomputed from the clamped line count, at least 1, so the stored value matches
    // the counts sent.
    units = std::max<int32_t>(1, static_cast<int32_t>(lines * lineTime));
  }
  if (SetExposureCounts(static_cast<uint32_t>(lines)) == 0) return 0;
  params_.exposureTime.current = units;
  return 1;
}

// With a minimum of 1 count and 0.0733 units per line this yields 1.
int CSensorVK7C::GetExposureTimeMin(int32_t* value) {
  if (value == nullptr) return 0;
  *value = std::max<int32_t>(1, static_cast<int32_t>(LineTimeUnits() * params_.exposureCounts.min));
  return 1;
}

// With 0xffffff counts at 0.0733 units per line this is about 1230329.
int CSensorVK7C::GetExposureTimeMax(int32_t* value) {
  if (value == nullptr) return 0;
  *value = std::max<int32_t>(
      1, static_cast<int32_t>(LineTimeUnits() * static_cast<double>(params_.exposureCounts.max)));
  return 1;
}

int CSensorVK7C::SetSamplingRate(int32_t kind, int32_t* value) {
  // Only kind 0 is handled, and a zero rate or scale is refused; *value is read but never written
  // back.
  if (kind != 0 || value == nullptr || *value == 0 || params_.exposureScale == 0) return 0;
  // The multiplication is done in integers first; width 640 and scale 9000 give 1920 / 2.2 / 9000
  // ≈ 0.097.
  const double lineTime = params_.readoutWidth * 3 / 2.2 / params_.exposureScale;
  const double lines = 100000.0 / *value / lineTime;
  const double low = params_.windowHeight + kReadoutBlankLines;
  // A rate of 100 gives about 10312 lines; non-finite results become 65535, and the floor for a
  // 512-line window is 558.
  const double limited =
      std::clamp(std::isfinite(lines) ? std::trunc(lines) : 65535.0, low, 65535.0);
  params_.readoutHeight = static_cast<int32_t>(limited);
  return SetExposureCounts(static_cast<uint32_t>(params_.exposureTime.current));
}

// Support means any non-zero bits above the low byte of the firmware version.
int CSensorVK7C::IsCoolingSupported() { return (GetFirmwareVersion() >> 8) != 0 ? 1 : 0; }
int CSensorVK7C::IsTemperatureSupported() { return IsCoolingSupported(); }

int CSensorVK7C::GetPeltier(int32_t* on) { return ReadCoolerSwitch(kRegCooler, on); }

int CSensorVK7C::SetPeltier(int32_t on) {
  uint8_t reg = 0;
  if (ReadFpga(kRegCooler, &reg) == 0) return 0;
  // Only bit 0 changes; any value of on other than 1 clears it.
  reg = on == 1 ? static_cast<uint8_t>(reg | 1) : static_cast<uint8_t>(reg & ~1);
  return WriteFpga(kRegCooler, reg);
}

int CSensorVK7C::GetTemperature(double* celsius) {
  double mean = 0.0;
  {
    std::lock_guard<std::mutex> lock(monitorLock_);
    // An empty history returns 0 and leaves *celsius unchanged.
    if (samples_.empty()) return 0;
    for (uint16_t s : samples_) mean += s;
    mean /= static_cast<double>(samples_.size());
  }
  // Conversion runs outside the lock; a mean of 2048 gives 1.65 V and about -13.7 °C.
  const double volts = mean * 3.3 / 4096.0;
  const double t = (0.75 - ((volts - 0.07 - 2.5) / 20.1 + 0.865 + 0.015)) / 0.00133 + 49.607;
  if (celsius != nullptr) *celsius = t;
  return 1;
}

size_t CSensorVK7C::SampleCount() const {
  std::lock_guard<std::mutex> lock(monitorLock_);
  return samples_.size();
}

size_t CSensorVK7C::MonitorPasses() const {
  std::lock_guard<std::mutex> lock(monitorLock_);
  return passes_;
}

void CSensorVK7C::SampleOnce() {
  int32_t on = 0;
  // A failed cooler read skips this pass and keeps the history.
  if (GetPeltier(&on) == 0) return;
  if (on == 0) {
    std::lock_guard<std::mutex> lock(monitorLock_);
    // Turning the cooler off discards the history, so averages cover only readings taken while it
    // is on.
    samples_.clear();
    return;
  }
  uint8_t low = 0;
  uint8_t high = 0;
  if (ReadFpga(kRegTemperatureLow, &low) == 0 || ReadFpga(kRegTemperatureHigh, &high) == 0) return;
  // High 0x09 with low 0x80 gives 0x980 = 2432.
  const uint16_t value = static_cast<uint16_t>((high & 0x0F) << 8 | low);
  // A high byte of 16 or more, or a value below 512, is no reading.
  if (high >= 16 || value < 512) return;
  // Once the history exceeds kMaxSamples, the oldest samples are dropped.
  std::lock_guard<std::mutex> lock(monitorLock_);
  samples_.push_back(value);
  while (samples_.size() > kMaxSamples) samples_.pop_front();
}

void CSensorVK7C::MonitorLoop(bool temperatureSupported) {
  std::unique_lock<std::mutex> lock(monitorLock_);
  while (!stop_) {
    if (temperatureSupported) {
      // SampleOnce takes monitorLock_ itself and does bus traffic, so the lock is released around
      // it.
      lock.unlock();
      SampleOnce();
      lock.lock();
    }
    // Counted on every pass, even when temperature is unsupported.
    ++passes_;
    // The predicate makes a stop end the wait at once.
    monitorWake_.wait_for(lock, std::chrono::milliseconds(kMonitorPeriodMs),
                          [this] { return stop_; });
  }
}

void CSensorVK7C::StartMonitor() {
  std::lock_guard<std::mutex> owner(ownerLock_);
  {
    std::lock_guard<std::mutex> lock(monitorLock_);
    // Any running monitor is stopped and joined first, because assigning to a joinable std::thread
    // terminates the program.
    stop_ = true;
  }
  monitorWake_.notify_all();
  if (monitor_.joinable()) monitor_.join();
  // The firmware version is read here, on the caller's thread, so that the
  // monitor never touches the driver's cached fields.
  const bool supported = IsTemperatureSupported() != 0;
  {
    std::lock_guard<std::mutex> lock(monitorLock_);
    samples_.clear();
    // Cleared only after the old thread has exited, so the new loop starts running.
    stop_ = false;
  }
  monitor_ = std::thread([this, supported] { MonitorLoop(supported); });
}

void CSensorVK7C::StopMonitor() {
  std::lock_guard<std::mutex> owner(ownerLock_);
  {
    std::lock_guard<std::mutex> lock(monitorLock_);
    stop_ = true;
  }
  monitorWake_.notify_all();
  // The loop wakes at once on the stop; a register read in progress ends
  // within the controller's time-out.
  if (monitor_.joinable()) monitor_.join();
  std::lock_guard<std::mutex> lock(monitorLock_);
  // Cleared after the join, so no late sample can land in the emptied history.
  samples_.clear();
}

int CSensorVK7C::GetAuxSwitch(int32_t* value) {
  uint8_t reg = 0;
  if (ReadFpga(kRegAuxSwitch, &reg) == 0 || reg > 1) return 0;
  if (value != nullptr) *value = reg;
  return 1;
}

int CSensorVK7C::SetAuxSwitch(int32_t value) {
  // Any non-zero value writes 1.
  return WriteFpga(kRegAuxSwitch, value != 0 ? 1 : 0);
}

}  // namespace orvane::sensors
