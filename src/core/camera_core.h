// The camera core: one object per session that opens a camera, owns its
// controller and its sensor driver, runs the transfer thread and forwards the
// parameter operations to the sensor driver.
//
// Results: 1 success, 0 failure (refused and unsupported alike) unless an
// operation says otherwise. Nothing throws across this interface.
//
// Threads and locks
// -----------------
// * "control" operations (open, close, stream start/stop, transfer, trigger
//   and pixel-depth modes, capture window, frame configuration, single
//   capture) may be called from any application thread; they serialise on
//   the core's control lock (recursive, never taken by the transfer thread),
//   so two application threads never start or reconfigure at once.
// * parameter forwarders and register access may be called from any
//   application thread at any time, also while streaming; each driver call
//   runs under the core's sensor lock (shared with the transfer thread's
//   pending exposure and stream-reset pulse), register traffic is serialised
//   by the controller's register lock. They must not race with
//   OpenDevice/CloseDevice/ReopenDevice/CreateController, which replace the
//   sensor and the controller (the session calls those from its API thread
//   while no other call is in flight).
// * WaitFrame, CopyFrame, CopyLatestFrame, CopySnapshot may be called from
//   any thread while the transfer thread runs. The ring is protected per
//   slot: a slot the transfer thread is filling is never copied out, so a
//   reader never gets a torn frame.
// * The transfer thread (TransferLoop/AuxTransferLoop) alone writes the frame
//   buffer, the ring slot under the write index, the write index, the last
//   frame tag and the transfer error flag, and consumes the pending exposure.
//   The shared flags are atomics.
// * StopStream clears the run flag and aborts the image pipe, so a pending
//   header or payload read comes back at once and the thread ends after at
//   most the attempt in flight. Every wait ends when the device is gone: the
//   channel fails requests on a vanished device at once, so the transfer
//   thread ends and StopStream returns promptly after an unplug.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/sync.h"

namespace orvane::platform {
struct Guid;
}
namespace orvane::transport {
class CKesCy3Cam;
class CControllerBase;
struct FrameDescriptor;
}  // namespace orvane::transport
namespace orvane::sensors {
class CSensorBase;
}

namespace orvane::core {

// Results of WaitFrame.
inline constexpr int kWaitTransferError = 1;
inline constexpr int kWaitNoFrame = 2;
inline constexpr int kWaitNewFrame = 3;

// Transfer modes of SetTransferMode / StartStream.
inline constexpr int kTransferContinuous = 0;
inline constexpr int kTransferSingle = 1;
inline constexpr int kTransferTriggered = 2;
inline constexpr int kTransferTriggerWait = 3;

inline constexpr int kRingSlots = 4;
inline constexpr int kMaxDevices = 32;
inline constexpr uint32_t kDefaultFrameTimeoutMs = 5000;
inline constexpr uint16_t kRomIdAddress = 0x1080;
inline constexpr int kDeviceInfoBytes = 64;

class COrvaneV3U2Base {
 public:
  COrvaneV3U2Base();
  COrvaneV3U2Base(const COrvaneV3U2Base&) = delete;
  COrvaneV3U2Base& operator=(const COrvaneV3U2Base&) = delete;

  // ---- Virtual operations in slot order -------------------------------

  virtual ~COrvaneV3U2Base();                                          // 0
  // Closes the device and creates a fresh controller for `guid` (null: the
  // default interface class). Control thread.
  virtual int CreateController(const platform::Guid* guid = nullptr);  // 1
  virtual int InitializeCamera();                                      // 2
  virtual int CloseDevice();                                           // 3
  virtual int GetDeviceInfo(uint8_t* info64);                          // 4
  virtual int CopyParameters(void* buffer);                            // 5
  virtual int GetDeviceInfoB(uint8_t* info64);                         // 6
  // 0 on success, -1 on failure.
  virtual int ReopenDevice(int instance);                              // 7
  virtual int OpenDevice(int instance);                                // 8
  virtual int Reserved9();                                             // 9: 0
  virtual int IsInstancePresent(int instance);                         // 10
  // Product id 0: number of table entries; else attached cameras of it.
  virtual int EnumDevices(uint32_t productId);                         // 11
  // Writes the zero-terminated name into buffer (at most size bytes).
  virtual int GetDeviceName(int tableIndex, char* buffer, size_t size); // 12
  virtual int SetProductId(int productId);                             // 13
  virtual int GetProductId();                                          // 14
  virtual int GetEntryVendorId(int tableIndex);                        // 15
  virtual int GetEntryProductId(int tableIndex);                       // 16
  virtual int GetEntryInstance(int tableIndex);                        // 17: -1 none
  virtual int IsAuxStreamModel();                                      // 18
  virtual int GetOpenedInstance();                                     // 19

  // Streaming engine.
  virtual int StartStream(int mode);                                   // 20
  virtual int StopStream();                                            // 21
  // Copies one finished frame (ring slot 0 when fromSnapshot, else the newest)
  // into buffer; 0 when buffer is null or length is below the frame size.
  virtual int CopyFrame(uint8_t* buffer, size_t length, int fromSnapshot,
                        int orientation);                              // 22
  virtual int SetTransferMode(int mode);                               // 23
  virtual int ResetStreamPath();                                       // 24
 protected:
  // Bodies of the transfer thread; called only on that thread.
  virtual int TransferLoop();                                          // 25
  virtual int AuxTransferLoop();                                       // 26
 public:
  virtual int ConfigureFrame();                                        // 27
  virtual int GetMaxDevices();                                         // 28: 32
  virtual int SyncFrameTag();                                          // 29
  // One frame without the thread into ring slot 0: 0 after the attempt (the
  // outcome is HasTransferError()), 2 without controller or frame buffer.
  virtual int CaptureSingle();                                         // 30
  virtual int Reserved31();                                            // 31: -1
  // -2 without buffer, 0 after copying ring slot 0 (when it fits).
  virtual int CopySnapshot(uint8_t* buffer, size_t length, int orientation); // 32
  virtual int SetFrameTimeout(uint32_t ms);                            // 33
  // kWaitTransferError, kWaitNoFrame or kWaitNewFrame.
  virtual int WaitFrame(uint32_t ms);                                  // 34
  // Copies the newest frame (when it fits) and marks it read; returns 0.
  virtual int CopyLatestFrame(uint8_t* buffer, size_t length, int orientation); // 35
  virtual int Reserved36();                                            // 36: 0
  virtual int SetPixelDepth(int mode);                                 // 37
  virtual int SetClockMode(int mode);                                  // 38
  virtual int GetClockMode(int* mode);                                 // 39
  virtual int SetCaptureWindow(int x, int y, int width, int height,
                               int readoutMode);                       // 40
  virtual int GetCaptureWindow(int* x, int* y, int* width, int* height,
                               int* readoutMode);                      // 41
  virtual int SetMirrorH(int value);                                   // 42
  virtual int SetMirrorV(int value);                                   // 43
  virtual int GetMirrorH();                                            // 44
  virtual int GetMirrorV();                                            // 45
  virtual int GetMirrorVDefault();                                     // 46
  virtual int GetMirrorHDefault();                                     // 47
  virtual int IsFrameTopDown();                                        // 48
  virtual int IsMirrorHInHardware();                                   // 49
  virtual int SetTriggerMode(int mode, int force);                     // 50
  virtual int GetReadoutOption(int* value);                            // 51
  virtual int WriteSrom(uint16_t address, uint8_t value);              // 52
  virtual int ReadSrom(uint16_t address, uint8_t* value);              // 53
  virtual int GetActiveOffsetX();                                      // 54
  virtual int GetActiveOffsetY();                                      // 55
  virtual int GetMaxWidth();                                           // 56
  virtual int GetMaxHeight();                                          // 57
  virtual int GetEffectiveWidth();                                     // 58
  virtual int GetEffectiveHeight();                                    // 59
  virtual int IsWidthAdjustable();                                     // 60
  virtual int IsHeightAdjustable();                                    // 61
  virtual int SetGain(int value);                                      // 62
  virtual int GetGain();                                               // 63
  virtual int GetGainMin();                                            // 64
  virtual int GetGainMax();                                            // 65
  virtual int GetGainDefault();                                        // 66
  // Exposure in units of 100 microseconds; also sets the frame time-out.
  virtual int SetExposure(uint32_t units);                             // 67
  virtual int GetExposureTime();                                       // 68
  virtual int GetExposureTimeMin();                                    // 69
  virtual int GetExposureTimeMax();                                    // 70
  virtual int GetExposureTimeDefault();                                // 71
  virtual int SetExposureCounts(int counts);                           // 72
  virtual int GetExposureCounts();                                     // 73
  virtual int GetExposureCountsMin();                                  // 74
  virtual int GetExposureCountsMax();                                  // 75
  virtual int GetExposureCountsDefault();                              // 76
  virtual int IsRealExposureSupported();                               // 77
  virtual int SetExposureSeconds(double seconds);                      // 78
  virtual int GetRealExposure(double* seconds);                        // 79
  virtual int GetRealExposureMin(double* seconds);                     // 80
  virtual int GetRealExposureMax(double* seconds);                     // 81
  virtual int GetRealExposureDefault(double* seconds);                 // 82
  virtual int SetChannelGain(int channel, int value);                  // 83
  virtual int GetChannelGain(int channel);                             // 84
  virtual int GetChannelGainMin();                                     // 85
  virtual int GetChannelGainMax();                                     // 86
  virtual int GetChannelGainDefault();                                 // 87
  virtual int SetChannelOffset(int channel, int value);                // 88
  virtual int GetChannelOffset(int channel);                           // 89
  virtual int GetChannelOffsetMin();                                   // 90
  virtual int GetChannelOffsetMax();                                   // 91
  virtual int GetChannelOffsetDefault();                               // 92
  virtual int SetColorGainRed(int value);                              // 93
  virtual int GetColorGainRed();                                       // 94
  virtual int SetColorGainGreen1(int value);                           // 95
  virtual int GetColorGainGreen1();                                    // 96
  virtual int SetColorGainGreen2(int value);                           // 97
  virtual int GetColorGainGreen2();                                    // 98
  virtual int SetColorGainBlue(int value);                             // 99
  virtual int GetColorGainBlue();                                      // 100
  virtual int GetColorGainMin();                                       // 101
  virtual int GetColorGainMax();                                       // 102
  virtual int GetColorGainDefault();                                   // 103
  virtual int IsBlackLevelSupported();                                 // 104
  virtual int SetBlackLevel(int value);                                // 105
  virtual int GetBlackLevel();                                         // 106
  virtual int GetBlackLevelMin();                                      // 107
  virtual int GetBlackLevelMax();                                      // 108
  virtual int GetBlackLevelDefault();                                  // 109
  virtual int WriteSensorRegister(uint32_t address, uint32_t value);   // 110
  // The value, with 1 in *ok (when given), or 0.
  virtual int ReadSensorRegister(uint32_t address, int* ok);           // 111
  // Refused on the auxiliary-stream model; low 8 bits of both are used.
  virtual int WriteFpgaRegister(uint32_t reg, uint32_t value);         // 112
  // The byte read with 1 in *ok, or 0 with 0 in *ok (ok may be null).
  virtual int ReadFpgaRegister(uint32_t reg, int* ok);                 // 113
  virtual int Reserved114();                                           // 114: 0
  virtual int Reserved115();                                           // 115: 0
  virtual int RestartSequence();                                       // 116: sensor 89
  virtual int ControllerPulse();                                       // 117: sensor 90
  virtual int SetSamplingRate(int kind, int* value);                   // 118: kind must be 0
  virtual int DriverOp124(int value);                                  // 119
  virtual int DriverSwitchSet(int value);                              // 120: sensor 126
  virtual int DriverSwitchGet();                                       // 121: sensor 125, -1 none
  virtual int WriteRomId(uint8_t value);                               // 122
  virtual int ReadRomId(uint8_t* value);                               // 123
  virtual int IsInternalCorrectionSupported();                         // 124
  virtual int GetInternalCorrection();                                 // 125
  virtual int SetInternalCorrection(int on);                           // 126
  virtual int IsRegisterPairSupported();                               // 127
  virtual int SetRegisterPair(uint16_t value);                         // 128
  virtual int GetRegisterPair(uint16_t* value);                        // 129
  virtual int GetRegisterPairMin();                                    // 130
  virtual int GetRegisterPairMax();                                    // 131
  // Serial text of the text-protocol camera head (product 0x3180 only).
  virtual int ReceiveText(char* buffer, int length);                   // 132
  virtual int SendText(const char* text, int length);                  // 133
  virtual int IsCoolingSupported();                                    // 134
  virtual int GetPeltier(int* on);                                     // 135
  virtual int SetPeltier(int on);                                      // 136
  virtual int IsTemperatureSupported();                                // 137
  virtual int GetTemperature(double* celsius);                         // 138
  virtual int DriverOp100(int value);                                  // 139
  virtual int DriverOp101(int* value);                                 // 140
  virtual int DriverOp102(int value);                                  // 141
  virtual int DriverOp105(int value);                                  // 142
  virtual int DriverOp106(int* value);                                 // 143
  virtual int DriverOp107(int value);                                  // 144
  virtual int DriverOp108(int* value);                                 // 145
  virtual int DriverOp109(int value);                                  // 146
  virtual int DriverOp110(int* value);                                 // 147
  virtual int DriverOp111(int* value);                                 // 148
  virtual int DriverOp112(double celsius);                              // 149: cooling target
  virtual int DriverOp122(int* out);                                   // 150
  virtual int DriverOp123(int value);                                  // 151
  virtual int DriverOp12(int value);                                   // 152
  virtual int DriverOp13(int value);                                   // 153
  virtual int DriverOp14(int value);                                   // 154
  virtual int DriverOp119(int value);                                  // 155
  virtual int DriverOp120(int value);                                  // 156
  virtual int DriverOp121(int value);                                  // 157
  virtual int IsAnalogGainSupported();                                 // 158
  virtual int GetAnalogGainMin();                                      // 159
  virtual int GetAnalogGainMax();                                      // 160
  virtual int GetAnalogGainDefault();                                  // 161
  // 1 with the step in *step, or 0.
  virtual int GetAnalogGain(int* step);                                // 162
  virtual int SetAnalogGain(int step);                                 // 163
  // Writes a short zero-terminated label ("0.66x") for a step.
  virtual int GetAnalogGainLabel(int step, char* label, size_t size);  // 164
  virtual int DriverOp127(int value);                                  // 165
  virtual int DriverOp129(int value);                                  // 166
  virtual int DriverOp128();                                           // 167: -1 none

  // ---- Non-virtual state readers (any thread) ---------------------------

  uint32_t GetFrameTimeout() const { return frameTimeout_.load(); }
  int GetFrameSize() const { return frameSize_.load(); }
  size_t GetBufferCapacity() const { return bufferCapacity_.load(); }
  bool HasTransferError() const { return transferError_.load(); }
  // Frames the transfer thread failed to read (and retried) since the last
  // call or the start of the stream; the count is reset by the call.
  int TakeFailedFrames();
  bool IsReconfigurePending() const { return reconfigure_.load(); }
  bool IsStreaming() const { return running_.load(); }
  int GetPixelDepth() const { return pixelDepth_.load(); }
  int GetTriggerMode() const { return triggerMode_.load(); }
  int GetTransferMode() const { return transferMode_.load(); }
  int GetLastFrameTag() const { return lastFrameTag_.load(); }
  int GetRingWriteIndex() const { return writeIndex_.load(); }
  int GetRingReadIndex() const { return readIndex_.load(); }
  // How often the frame buffers were (re)allocated since construction.
  int GetBufferAllocations() const { return bufferAllocations_.load(); }
  // Borrowed; valid until the next open/close. Null when no device is open.
  sensors::CSensorBase* GetSensor() const { return sensor_.get(); }
  transport::CKesCy3Cam* GetController() const { return controller_.get(); }

 private:
  struct RingSlot {
    std::mutex lock;  // held while the slot is written or copied out
    std::vector<uint8_t> data;
  };

  using ControlLock = std::lock_guard<platform::CriticalSection>;

  // The sensor driver under sensorLock_, held until the end of the full
  // expression that uses it.
  struct LockedSensor {
    std::unique_lock<std::mutex> lock;
    sensors::CSensorBase* sensor;
    operator sensors::CSensorBase*() const { return sensor; }
  };
  LockedSensor LockSensor() { return {std::unique_lock<std::mutex>(sensorLock_), sensor_.get()}; }

  int FirmwareWord() const;
  void PulseStreamReset();
  void TransferThreadMain();
  void StoreFrameInRing(int slot);
  void FreeBuffers();
  // Copies ring slot `slot` under its lock; 0 when it does not fit.
  int CopyFromSlot(int slot, uint8_t* buffer, size_t length, int orientation);
  void WriteFrameRegisters();
  // The common start of both transfer loops: points `desc` at the frame
  // buffer and clears the error flag; false (thread already marked ended)
  // when there is no controller or buffer to transfer into.
  bool BeginTransfer(transport::FrameDescriptor* desc);
  void FinishTransferThread();
  int ReadFpga(uint8_t reg, uint8_t* value);
  int WriteFpga(uint8_t reg, uint8_t value);
  void OpenFrameEvent();
  void JoinTransferThread();
  // Stops a running transfer thread, or joins one that ended by itself.
  void QuiesceTransferThread();

  // Owned objects.
  std::unique_ptr<transport::CKesCy3Cam> controller_;
  std::unique_ptr<sensors::CSensorBase> sensor_;

  // Guards the control operations (see the header comment).
  platform::CriticalSection controlLock_;
  // Makes each call into the sensor driver atomic against the others: the
  // transfer thread applies the pending exposure and pulses the stream reset
  // while application threads call the forwarders, and a driver's register
  // sequences and parameter record are not safe to interleave. Taken only
  // around single driver calls, never while waiting for the transfer thread.
  std::mutex sensorLock_;

  std::array<uint8_t, kDeviceInfoBytes> deviceInfo_{};
  std::vector<uint8_t> frameBuffer_;  // transfer thread only while streaming
  std::atomic<size_t> bufferCapacity_{0};
  std::array<RingSlot, kRingSlots> ring_;
  std::atomic<int> writeIndex_{0};
  std::atomic<int> readIndex_{3};
  std::atomic<int> frameSize_{0};
  // Geometry of the frames in the ring, fixed by ConfigureFrame while it holds
  // every slot lock; readers take it under their slot's lock.
  int ringWidth_ = 0;
  int ringHeight_ = 0;
  int ringPixelBytes_ = 1;
  std::atomic<int> bufferAllocations_{0};

  std::atomic<int> transferMode_{0};
  std::atomic<int> productId_{-1};
  std::atomic<int> pixelDepth_{0};
  std::atomic<int> triggerMode_{-1};
  std::atomic<bool> transferError_{false};
  std::atomic<int> failedFrames_{0};
  std::atomic<bool> reconfigure_{true};
  std::atomic<int> lastFrameTag_{0};
  std::atomic<int> openedInstance_{0};
  std::atomic<uint32_t> frameTimeout_{kDefaultFrameTimeoutMs};
  std::atomic<bool> exposurePending_{false};
  std::atomic<uint32_t> pendingExposure_{0};

  // Frame event: auto-reset, one Set per finished frame and on failure. It
  // exists for the whole life of the core; "open" mirrors whether streaming
  // has set it up (WaitFrame on a closed event answers kWaitNoFrame at once).
  platform::Event frameEvent_{platform::EventMode::AutoReset};
  std::atomic<bool> frameEventOpen_{false};
  platform::Event threadEndEvent_{platform::EventMode::AutoReset};
  std::thread thread_;
  std::atomic<bool> running_{false};
};

// The concrete core a session creates; it only replaces the destructor.
class COrvaneUSB3T2SimpleSdk : public COrvaneV3U2Base {
 public:
  COrvaneUSB3T2SimpleSdk() = default;
  ~COrvaneUSB3T2SimpleSdk() override;
};

}  // namespace orvane::core
