// Per-product facts of the camera core: which start-up, close, frame-geometry,
// trigger, pixel-depth and correction behaviour a camera model needs. Every
// product-specific branch of the core looks its product up here instead of
// switching on the id.
#pragma once

#include <cstdint>
#include <span>

namespace orvane::core {

inline constexpr int kProductAuxStream = 0x3042;  // header-less frames on endpoint 0x83
inline constexpr int kProductConverter = 0x3130;  // delivers three bytes per pixel
inline constexpr int kProductTextHead = 0x3180;   // always 16-bit, serial text protocol
inline constexpr int kProductChipTest = 0x3020;   // chip identifier decides the driver
inline constexpr int kProductPendingExposure = 0x3200;
inline constexpr int kProductGiveUpOnFirstTriggerFailure = 0x3190;
inline constexpr int kProductRowLayout = 0x31E0;  // its driver fixes the row order

// One FPGA register write, optionally followed by a pause.
struct RegisterWrite {
  uint8_t reg;
  uint8_t value;
  uint16_t pauseAfterMs = 0;
};

// Extra condition of the open sequence before the sensor's ready test.
enum class StartupCheck : uint8_t {
  None,
  HandshakeUnlessReady,  // the sensor needs a wake-up exchange
  PollReadyWhenBusy,     // FPGA 19 non-zero or FPGA 16 above 25: poll the ready state
  PollReadyThenArm,      // FPGA 19 above 8: poll; on ready sensor register 0 = 4, else restart
};

// How the trigger mode reaches the camera.
enum class TriggerKind : uint8_t {
  ReadoutOption,      // sensor readout option; mode 1 resynchronises the frame tag
  FpgaMasked,         // FPGA register 36 = mode & 0x83
  FpgaWithRestart,    // FPGA 36 on/off, readout option, trigger-wait restart
  FpgaRegister48,     // readout option 1, FPGA 48 = 0/1
  FirmwareDependent,  // by the FPGA version kept by the sensor
};

// Where the internal correction lives.
enum class CorrectionKind : uint8_t {
  None,
  FpgaValue,      // FPGA 0x90: 15 on, 8 off
  FpgaBitD1,      // bit 0 of FPGA 0xD1, when bit 15 of the FPGA version is set
  SensorModeRom,  // the driver's mode byte and the ROM identifier byte
};

// Frame-geometry offsets that some models compute from the window.
enum class OffsetRule : uint8_t {
  None,
  Fixed,          // offsets below as they are
  FirmwareByReg17,  // 0x30F0: (0, 0) when FPGA 17 reads below 19, else (31, 12)
  BySubsample11or12,  // 0x31C4
  BySubsample36or68,  // 0x32E0, 0x32F0
  RightMargin,    // 0x31C0
  ReadoutAttribute,  // 0x31F0
  LargeFormat,    // 0x3260 to 0x3290
  FullSizeAware,  // 0x3300
};

struct ModelTraits {
  int productId;
  // Open sequence.
  std::span<const RegisterWrite> startupWrites{};
  StartupCheck startupCheck = StartupCheck::None;
  // Close: the pixel-head models power down their sensor and FPGA outputs.
  bool closePowerDown = false;
  // Frame geometry.
  bool wideWindowRegisters = false;  // width in 156/157 and height in 154/155
  std::span<const RegisterWrite> frameWritesBefore{};
  OffsetRule offsetRule = OffsetRule::None;
  uint16_t offset72 = 0;  // fixed offsets of the 72/73 and 76/77 pairs
  uint16_t offset76 = 0;
  std::span<const RegisterWrite> frameWritesAfter{};
  uint16_t framePauseMs = 0;
  bool frameStreamReset = false;
  // Streaming.
  bool resetPipeOnRecovery = false;
  bool skipStreamResetPulse = false;  // on ResetStreamPath
  uint16_t resetPathPauseMs = 0;      // after the stream path reset
  // Pixel depth: sensor hook first, or a dedicated FPGA register.
  bool bitDepthThroughSensor = false;
  uint8_t depthRegister = 0;      // 0 none
  bool depthRegisterIsMode = false;  // value = mode (else 2 for 16-bit, 1 for 8-bit)
  uint8_t maxDepthMode = 0xFF;
  // Trigger and correction.
  TriggerKind trigger = TriggerKind::ReadoutOption;
  CorrectionKind correction = CorrectionKind::None;
  bool registerPair = false;  // FPGA 0xD0/0xD2 with the correction supported
};

// The traits of `productId`; a neutral row for products without a row.
const ModelTraits& TraitsFor(int productId);

}  // namespace orvane::core
