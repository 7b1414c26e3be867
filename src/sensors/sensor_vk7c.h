// The 640 x 512 cooled camera of the bus group: exposure in lines, cooling
// and a temperature sensor from firmware 0x100 on, and a monitor thread
// that samples the temperature while the cooler runs.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

#include "sensors/bus_sensors.h"

namespace orvane::sensors {

class CSensorVK7C : public CBusSensor {
 public:
  CSensorVK7C(transport::CControllerBase* controller, uint8_t busAddress);
  ~CSensorVK7C() override;

  int SetExposureCounts(uint32_t counts) override;
  int SetExposureTime(int32_t units) override;
  int GetExposureTimeMin(int32_t* value) override;
  int GetExposureTimeMax(int32_t* value) override;
  // Frame period from a rate: the readout height follows the rate, then the
  // exposure is programmed again against it.
  int SetSamplingRate(int32_t kind, int32_t* value) override;
  int IsCoolingSupported() override;
  int IsTemperatureSupported() override;
  int GetPeltier(int32_t* on) override;
  int SetPeltier(int32_t on) override;
  // Mean of the monitor's samples; 0 while there is none.
  int GetTemperature(double* celsius) override;
  void StartMonitor() override;
  void StopMonitor() override;
  int GetAuxSwitch(int32_t* value) override;
  int SetAuxSwitch(int32_t value) override;

  // Samples the queue holds at most, and the monitor's period.
  static constexpr size_t kMaxSamples = 19;
  static constexpr uint32_t kMonitorPeriodMs = 100;

  // Samples queued now, and passes the monitor has made (tests).
  size_t SampleCount() const;
  size_t MonitorPasses() const;

 private:
  double LineTimeUnits() const;
  void MonitorLoop(bool temperatureSupported);
  void SampleOnce();

  mutable std::mutex monitorLock_;  // samples_ and stop_
  std::condition_variable monitorWake_;
  std::deque<uint16_t> samples_;
  size_t passes_ = 0;
  bool stop_ = false;
  std::thread monitor_;   // joined only by StartMonitor, StopMonitor and the destructor
  std::mutex ownerLock_;  // serialises StartMonitor and StopMonitor
};

}  // namespace orvane::sensors
