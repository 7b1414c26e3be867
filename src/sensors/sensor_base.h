// The abstract sensor driver of the camera family and its parameter record.
//
// The camera core owns exactly one driver while a device is open and reaches
// every sensor-specific behaviour through the operations below. A driver in
// turn reaches the camera only through the controller's CControllerBase
// operations. The interface is wide and shallow: almost every operation has a
// default that fails (0), and a driver overrides what its camera has.
//
// Threads: the session's API thread calls every operation; the core's
// transfer thread reads record fields and calls SetExposureTime and the
// stream-reset pulse. The driver has no lock of its own (a few bus drivers
// lock around each bus transaction); register traffic is serialised by the
// controller's register lock. No operation throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <type_traits>

namespace orvane::transport {
class CControllerBase;
}

namespace orvane::sensors {

// One setting's range: minimum, maximum, current value, default and step.
struct SensorRange {
  int32_t min;
  int32_t max;
  int32_t current;
  int32_t defaultValue;
  int32_t step;
};

// A range without step, followed by whether the driver supports the setting.
struct SensorSupportedRange {
  int32_t min;
  int32_t max;
  int32_t current;
  int32_t defaultValue;
  int32_t supported;
};

// The parameter record every driver fills in its constructor. The core and
// the session read limits from it without knowing the sensor, and
// CopyParameters hands it out whole, so its layout is fixed: fields in this
// order, 32-bit integers unless stated.
struct SensorParameters {
  int32_t maxWidth;
  int32_t maxHeight;
  int32_t activeOffsetX;  // first active column; also the initial windowX
  int32_t activeOffsetY;  // first active row; also the initial windowY
  int32_t effectiveWidth;
  int32_t effectiveHeight;
  int32_t widthAdjustable;
  int32_t heightAdjustable;
  int32_t windowX;
  int32_t windowY;
  int32_t windowWidth;
  int32_t windowHeight;
  int32_t readoutWidth;   // full readout frame including blanking
  int32_t readoutHeight;
  int32_t readoutMode;    // subsampling or binning code; 0 = full resolution
  int32_t readoutAttribute[2];  // carried and copied; read by the frame set-up
  SensorRange gain;
  SensorRange exposureCounts;  // register units
  SensorRange colorGainRed;    // stands for all four colour gains' limits
  SensorRange colorGainGreen1;
  SensorRange colorGainGreen2;
  SensorRange colorGainBlue;
  SensorRange exposureTime;    // units of 100 microseconds
  SensorSupportedRange blackLevel;   // .supported is blackLevelSupported
  SensorSupportedRange analogGain;   // steps; .supported is analogGainSupported
  double realExposureMin;      // seconds
  double realExposureMax;
  double realExposureCurrent;
  double realExposureDefault;
  int32_t realExposureSupported;
  double realExposureExtra;
  int32_t reservedWords[2];
  int32_t mirrorV;
  int32_t mirrorVDefault;
  int32_t frameTopDown;        // orientation flag read by the frame conversion
  int32_t mirrorH;
  int32_t mirrorHDefault;
  int32_t mirrorHInHardware;   // read by the frame conversion
  int32_t bitsPerPixel;        // 8, 12 or 16, or 0 where the driver does not say
  int32_t exposureScale;       // exposure clock in counts per millisecond (kHz)
  int32_t frameLayout;         // layout code read by the streaming engine
  int32_t reservedWord;
};

static_assert(std::is_standard_layout_v<SensorParameters>);
static_assert(std::is_trivially_copyable_v<SensorParameters>);
// Callers size their CopyParameters buffers by this; it must never change.
inline constexpr size_t kSensorParametersSize = 344;
static_assert(sizeof(SensorParameters) == kSensorParametersSize);

// Waiting and time for drivers, replaceable so that tests need not wait.
using SleepFunction = std::function<void(uint32_t ms)>;
using TickFunction = std::function<uint32_t()>;

// Operations in slot order (comment = slot). Defaults: 0 fails / not
// supported, "none" does nothing, -1 for slots 125 and 128, and a few
// working accessors of the record. Getters with an out-parameter write the
// value and return 1 unless stated.
class CSensorBase {
 public:
  // The controller is borrowed from the core, which outlives the driver; it
  // may be null, and every register operation then fails.
  CSensorBase(transport::CControllerBase* controller, uint8_t busAddress);
  CSensorBase(const CSensorBase&) = delete;
  CSensorBase& operator=(const CSensorBase&) = delete;

  virtual ~CSensorBase();                                                       // 0
  virtual void SetVariant(int32_t code);                                        // 1
  virtual void SetModeWord(int32_t value);                                      // 2
  virtual int32_t GetModeWord();                                                // 3
  virtual int IsSensorReady() { return 0; }                                     // 4
  virtual int Initialize() { return 0; }                                        // 5
  virtual int Handshake() { return 0; }                                         // 6
  virtual int ForceRestart() { return 0; }                                      // 7
  virtual int SetWindow(int32_t /*x*/, int32_t /*width*/, int32_t /*y*/, int32_t /*height*/,
                        int32_t /*readoutMode*/) { return 0; }                  // 8
  virtual int GetWindow(int32_t* /*x*/, int32_t* /*width*/, int32_t* /*y*/, int32_t* /*height*/,
                        int32_t* /*readoutMode*/) { return 0; }                 // 9
  virtual int SetReadoutOption(int32_t /*value*/) { return 0; }                 // 10
  virtual int GetReadoutOption(int32_t* /*value*/) { return 0; }                // 11
  virtual int DriverOp12(int32_t /*a*/ = 0, int32_t /*b*/ = 0, int32_t* /*out*/ = nullptr) { return 0; }  // 12
  virtual int DriverOp13(int32_t /*a*/ = 0, int32_t /*b*/ = 0, int32_t* /*out*/ = nullptr) { return 0; }  // 13
  virtual int DriverOp14(int32_t /*a*/ = 0, int32_t /*b*/ = 0, int32_t* /*out*/ = nullptr) { return 0; }  // 14
  virtual int SetBitDepth(int32_t /*sixteenBit*/) { return 0; }                 // 15
  virtual int SetExposureCounts(uint32_t /*counts*/) { return 0; }              // 16
  virtual int GetExposureCounts(uint32_t* /*counts*/) { return 0; }             // 17
  virtual int SetGain(int32_t /*value*/) { return 0; }                          // 18
  virtual int GetGain(int32_t* /*value*/) { return 0; }                         // 19
  virtual int SetColorGainRed(int32_t /*value*/) { return 0; }                  // 20
  virtual int GetColorGainRed(int32_t* /*value*/) { return 0; }                 // 21
  virtual int SetColorGainGreen1(int32_t /*value*/) { return 0; }               // 22
  virtual int GetColorGainGreen1(int32_t* /*value*/) { return 0; }              // 23
  virtual int SetColorGainGreen2(int32_t /*value*/) { return 0; }               // 24
  virtual int GetColorGainGreen2(int32_t* /*value*/) { return 0; }              // 25
  virtual int SetColorGainBlue(int32_t /*value*/) { return 0; }                 // 26
  virtual int GetColorGainBlue(int32_t* /*value*/) { return 0; }                // 27
  virtual int GetExposureCountsMin(int32_t* /*value*/) { return 0; }            // 28
  virtual int GetExposureCountsMax(int32_t* /*value*/) { return 0; }            // 29
  virtual int GetExposureCountsDefault(int32_t* /*value*/) { return 0; }        // 30
  virtual int GetGainMin(int32_t* /*value*/) { return 0; }                      // 31
  virtual int GetGainMax(int32_t* /*value*/) { return 0; }                      // 32
  virtual int GetGainDefault(int32_t* /*value*/) { return 0; }                  // 33
  virtual int GetColorGainMin(int32_t* /*value*/) { return 0; }                 // 34
  virtual int GetColorGainMax(int32_t* /*value*/) { return 0; }                 // 35
  virtual int GetColorGainDefault(int32_t* /*value*/) { return 0; }             // 36
  virtual int SetChannelGain(int32_t /*channel*/, int32_t /*value*/) { return 0; }    // 37
  virtual int GetChannelGain(int32_t /*channel*/, int32_t* /*value*/) { return 0; }   // 38
  virtual int GetChannelGainMin(int32_t* /*value*/) { return 0; }               // 39
  virtual int GetChannelGainMax(int32_t* /*value*/) { return 0; }               // 40
  virtual int GetChannelGainDefault(int32_t* /*value*/) { return 0; }           // 41
  virtual int SetChannelOffset(int32_t /*channel*/, int32_t /*value*/) { return 0; }  // 42
  virtual int GetChannelOffset(int32_t /*channel*/, int32_t* /*value*/) { return 0; } // 43
  virtual int GetChannelOffsetMin(int32_t* /*value*/) { return 0; }             // 44
  virtual int GetChannelOffsetMax(int32_t* /*value*/) { return 0; }             // 45
  virtual int GetChannelOffsetDefault(int32_t* /*value*/) { return 0; }         // 46
  virtual int IsBlackLevelSupported();                                          // 47
  virtual int SetBlackLevel(int32_t /*value*/) { return 0; }                    // 48
  // 49-52 write the value even when unsupported and return blackLevelSupported.
  virtual int GetBlackLevel(int32_t* value);                                    // 49
  virtual int GetBlackLevelMin(int32_t* value);                                 // 50
  virtual int GetBlackLevelMax(int32_t* value);                                 // 51
  virtual int GetBlackLevelDefault(int32_t* value);                             // 52
  virtual int IsAnalogGainSupported();                                          // 53
  // 54-57 write the value and return analogGainSupported.
  virtual int GetAnalogGainMin(int32_t* value);                                 // 54
  virtual int GetAnalogGainMax(int32_t* value);                                 // 55
  virtual int GetAnalogGainDefault(int32_t* value);                             // 56
  virtual int GetAnalogGainStored(int32_t* value);                              // 57
  virtual int SetAnalogGain(int32_t /*step*/) { return 0; }                     // 58
  virtual int GetAnalogGain(int32_t* /*step*/) { return 0; }                    // 59
  // A short zero-terminated text such as "0.66x"; fails when it does not fit.
  virtual int GetAnalogGainLabel(int32_t /*step*/, char* /*label*/, size_t /*capacity*/) { return 0; }  // 60
  virtual int SetExposureTime(int32_t /*units*/) { return 0; }                  // 61
  virtual int GetExposureTime(int32_t* /*value*/) { return 0; }                 // 62
  virtual int GetExposureTimeMin(int32_t* /*value*/) { return 0; }              // 63
  virtual int GetExposureTimeMax(int32_t* /*value*/) { return 0; }              // 64
  virtual int GetExposureTimeDefault(int32_t* /*value*/) { return 0; }          // 65
  virtual int SetMirrorV(int32_t /*value*/) { return 0; }                       // 66
  virtual int GetMirrorV(int32_t* /*value*/) { return 0; }                      // 67
  virtual int SetMirrorH(int32_t /*value*/) { return 0; }                       // 68
  virtual int GetMirrorH(int32_t* /*value*/) { return 0; }                      // 69
  virtual int GetMirrorVDefault();                                              // 70
  virtual int GetMirrorHDefault();                                              // 71
  virtual int IsFrameTopDown();                                                 // 72
  virtual int IsMirrorHInHardware();                                            // 73
  virtual int SetSamplingRate(int32_t /*kind*/, int32_t* /*value*/) { return 0; }  // 74
  virtual int WriteRegister(uint32_t /*address*/, uint32_t /*value*/) { return 0; }   // 75
  virtual int ReadRegister(uint32_t /*address*/, uint32_t* /*value*/) { return 0; }   // 76
  virtual int WriteChipRegister(uint32_t /*address*/, uint32_t /*value*/) { return 0; }  // 77
  virtual int ReadChipRegister(uint32_t /*address*/, uint32_t* /*value*/) { return 0; }  // 78
  virtual int Reserved79() { return 0; }                                        // 79
  virtual int Reserved80() { return 0; }                                        // 80
  virtual int Reserved81() { return 0; }                                        // 81
  virtual int Reserved82() { return 0; }                                        // 82
  virtual int Reserved83() { return 0; }                                        // 83
  virtual int SetClockMode(int32_t /*mode*/) { return 0; }                      // 84
  virtual int GetClockMode(int32_t* /*mode*/) { return 0; }                     // 85
  virtual int Reserved86() { return 0; }                                        // 86
  virtual int Reserved87() { return 0; }                                        // 87
  // Copies the whole record (kSensorParametersSize bytes); 0 for null.
  virtual int CopyParameters(void* buffer);                                     // 88
  virtual void RestartSequence() {}                                             // 89
  virtual void PulseController() {}                                             // 90
  virtual int SetSensorMode(int32_t /*mode*/) { return 0; }                     // 91
  virtual int GetSensorMode(int32_t* /*mode*/) { return 0; }                    // 92
  virtual int IsCoolingSupported() { return 0; }                                // 93
  virtual int GetPeltier(int32_t* /*on*/) { return 0; }                         // 94
  virtual int SetPeltier(int32_t /*on*/) { return 0; }                          // 95
  virtual int IsTemperatureSupported() { return 0; }                            // 96
  virtual int GetTemperature(double* /*celsius*/) { return 0; }                 // 97
  virtual void StartMonitor() {}                                                // 98
  virtual void StopMonitor() {}                                                 // 99
  virtual int DriverOp100(int32_t /*a*/ = 0, int32_t /*b*/ = 0, int32_t* /*out*/ = nullptr) { return 0; }  // 100
  virtual int GetAuxSwitch(int32_t* /*value*/) { return 0; }                    // 101
  virtual int SetAuxSwitch(int32_t /*value*/) { return 0; }                     // 102
  // Collects reply bytes of a text-speaking camera head into `buffer`
  // (at most `capacity`); returns the byte count.
  virtual int ReceiveText(uint8_t* /*buffer*/, int32_t /*capacity*/) { return 0; }  // 103
  // Sends a zero-terminated text command to the camera head.
  virtual int SendText(const char* /*text*/) { return 0; }                      // 104
  virtual int DriverOp105(int32_t /*a*/ = 0, int32_t /*b*/ = 0, int32_t* /*out*/ = nullptr) { return 0; }  // 105
  virtual int DriverOp106(int32_t /*a*/ = 0, int32_t /*b*/ = 0, int32_t* /*out*/ = nullptr) { return 0; }  // 106
  virtual int DriverOp107(int32_t /*a*/ = 0, int32_t /*b*/ = 0, int32_t* /*out*/ = nullptr) { return 0; }  // 107
  virtual int DriverOp108(int32_t /*a*/ = 0, int32_t /*b*/ = 0, int32_t* /*out*/ = nullptr) { return 0; }  // 108
  virtual int DriverOp109(int32_t /*a*/ = 0, int32_t /*b*/ = 0, int32_t* /*out*/ = nullptr) { return 0; }  // 109
  virtual int DriverOp110(int32_t /*a*/ = 0, int32_t /*b*/ = 0, int32_t* /*out*/ = nullptr) { return 0; }  // 110
  virtual int DriverOp111(int32_t /*a*/ = 0, int32_t /*b*/ = 0, int32_t* /*out*/ = nullptr) { return 0; }  // 111
  // Cooling target in degrees Celsius (the thermistor-cooled camera).
  virtual int SetCoolingTarget(double /*celsius*/) { return 0; }                // 112
  virtual int IsRealExposureSupported();                                        // 113
  // 114-116 write the value in seconds and return realExposureSupported.
  virtual double GetRealExposureMin(double* seconds);                           // 114
  virtual double GetRealExposureMax(double* seconds);                           // 115
  virtual double GetRealExposureDefault(double* seconds);                       // 116
  virtual int GetRealExposure(double* seconds);                                 // 117
  virtual int SetRealExposure(double /*seconds*/) { return 0; }                 // 118
  virtual int DriverOp119(int32_t /*a*/ = 0, int32_t /*b*/ = 0, int32_t* /*out*/ = nullptr) { return 0; }  // 119
  virtual int DriverOp120(int32_t /*a*/ = 0, int32_t /*b*/ = 0, int32_t* /*out*/ = nullptr) { return 0; }  // 120
  virtual int DriverOp121(int32_t /*a*/ = 0, int32_t /*b*/ = 0, int32_t* /*out*/ = nullptr) { return 0; }  // 121
  virtual int DriverOp122(int32_t /*a*/ = 0, int32_t /*b*/ = 0, int32_t* /*out*/ = nullptr) { return 0; }  // 122
  virtual int DriverOp123(int32_t /*a*/ = 0, int32_t /*b*/ = 0, int32_t* /*out*/ = nullptr) { return 0; }  // 123
  virtual int DriverOp124(int32_t /*a*/ = 0, int32_t /*b*/ = 0, int32_t* /*out*/ = nullptr) { return 0; }  // 124
  // A 0/1 switch of some controller-register cameras; -1 when unsupported
  // or unreadable.
  virtual int GetControlSwitch() { return -1; }                                 // 125
  virtual int SetControlSwitch(int32_t /*on*/) { return 0; }                    // 126
  virtual int DriverOp127(int32_t /*a*/ = 0, int32_t /*b*/ = 0, int32_t* /*out*/ = nullptr) { return 0; }  // 127
  virtual int DriverOp128(int32_t /*a*/ = 0, int32_t /*b*/ = 0, int32_t* /*out*/ = nullptr) { return -1; } // 128
  virtual int DriverOp129(int32_t /*a*/ = 0, int32_t /*b*/ = 0, int32_t* /*out*/ = nullptr) { return 0; }  // 129

  // ---- Non-virtual helpers shared by the whole family ----

  // The record, for the core's direct readers and for storing the window
  // the driver accepted.
  const SensorParameters& Parameters() const { return params_; }
  SensorParameters& Parameters() { return params_; }

  uint8_t GetBusAddress() const { return busAddress; }
  int32_t GetVariant() const { return variant; }
  // Name of the driver class, e.g. "CSensorVK7A".
  const char* GetClassName() const { return className_; }

  // The camera's firmware version (FPGA registers 0x11 high, 0x10 low),
  // fetched through the controller on first use and kept; 0 when it cannot
  // be read.
  uint16_t GetFirmwareVersion();

  // The stream-reset pulse used by the streaming engine when it (re)starts a
  // stream: register 0x6C (or the driver's own) to 1, 1 ms, back to 0.
  // 1 when both writes succeeded.
  int PulseStreamReset();

  // Resets the serial link between FPGA and sensor head; 1 once the link
  // reports ready (bit 1 of register 0x81), 0 after 5 s without.
  int SerialReset();

  // Replace how the driver waits and reads the millisecond tick (tests).
  void SetSleepFunction(SleepFunction sleep);
  void SetTickFunction(TickFunction tick);

 protected:
  // Through the controller; 0 without controller.
  int WriteFpga(uint8_t reg, uint8_t value);
  int ReadFpga(uint8_t reg, uint8_t* value);
  // The cooled models keep their cooler switch in bit 0 of an FPGA register;
  // stores it in *on (when given), 0 when the register cannot be read.
  int ReadCoolerSwitch(uint8_t reg, int32_t* on);
  void SleepMs(uint32_t ms);
  uint32_t TickMs();
  transport::CControllerBase* Controller() const { return controller; }
  void SetClassName(const char* name) { className_ = name; }

  SensorParameters params_;
  uint8_t spare_[32];
  transport::CControllerBase* controller;
  uint8_t busAddress;
  int32_t modeWord;
  uint16_t firmwareVersion;
  int32_t variant;
  int64_t trailingWords_[2];
  int32_t trailingWord_;
  uint8_t streamResetRegister_ = 0x6C;

 private:
  bool firmwareVersionRead_ = false;
  const char* className_ = "CSensorBase";
  SleepFunction sleep_;
  TickFunction tick_;
};

}  // namespace orvane::sensors
