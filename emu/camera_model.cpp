/*
 * Emulates the control side of a camera of the family: the product id picks a table row that fixes
 * the sensor geometry and how exposure and gain are encoded. Control decodes a control block and
 * routes I2C traffic to an FPGA register file, an auxiliary file, an EEPROM that refuses access
 * for a while after a write, or sensor register files; it also serves indirect and 16-bit register
 * maps and two info blocks. Scene turns the current register state into SceneParams for the frame
 * generator. The streaming side is reached only through the hooks (frame counter, ready flag, arm,
 * restart, stream reset). The constructor calls PowerOn, which rebuilds register state but leaves
 * the EEPROM and sensor files as they are.
 */
#include "emu/camera_model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace orvane::emu {

namespace {

using E = ExposureKind;
using G = GainKind;

// Microseconds per count of the models that count in clocks, lines or
// ticks of their exposure clock.
constexpr double kVk7aCount = 1000.0 / 6250;      // 6250 counts per ms
constexpr double kLineScanCount = 1000.0 / 5000;  // 5000 counts per ms
// A line time in microseconds, e.g. 208 * 1000 / 54545 is about 3.813 us per count.
constexpr double kImx273Line = 208 * 1000.0 / 54545;
constexpr double kImx487Line = 443 * 1000.0 / 54545;
// 0.02 us per clock; FpgaLines exposure multiplies it by the current line length as well.
constexpr double kVk8Clock = 1000.0 / 50000;  // the line length is in 50 MHz clocks
// (640 * 0.0625 + 26) = 66, so one exposure line is 66000 / 9000, about 7.333 us.
constexpr double kVk7cLine = (640 * 0.0625 + 26) * 1000.0 / 9000;
// Applied to the text head's exposure value, so 72 counts make 1 us.
constexpr double kVk7dCount = 1000.0 / 72000;

// One row per product of the family. The geometry is the sensor's nominal
// image; the frames follow the window the host writes.
// clang-format off
constexpr ModelInfo kModels[] = {
  // id     width height aux    wideWin exposure        us/count       top   gain         bayer spp serial lineLen text   temperature
  {0x3020, 4608, 3288, false, false, E::Fixed,      0,             0,    G::None,     0, 1, false, false, false, 0},
  {0x3030, 2592, 1944, false, false, E::Fixed,      0,             0,    G::None,     0, 1, false, false, false, 0},
  {0x3040, 3840, 2752, false, false, E::Fixed,      0,             0,    G::None,     0, 1, false, false, false, 0},
  {0x3042,  640,  480, true,  false, E::Fixed,      0,             0,    G::None,     0, 1, false, false, false, 0},
  {0x3050, 1600, 1200, false, false, E::Fixed,      0,             0,    G::None,    -1, 1, false, false, false, 0},
  {0x3090, 2336, 1752, false, false, E::CountsDown, 15470 * 100.0 / 60000, 902,  G::None, -1, 1, false, false, false, 0},
  {0x30B0, 4896, 3264, false, false, E::CountsDown, 27260 * 100.0 / 40000, 1712, G::None, -1, 1, false, false, false, 0},
  {0x30C0, 6576, 4384, false, false, E::CountsDown, 40110 * 100.0 / 40000, 2228, G::None, -1, 1, false, false, false, 0},
  {0x30F0, 3072, 2048, false, false, E::Fixed,      0,             0,    G::None,    -1, 1, false, false, false, 0},
  {0x3100, 1920, 1200, false, false, E::Fixed,      0,             0,    G::None,    -1, 1, false, false, false, 0},
  {0x3110, 5520, 3680, false, false, E::Fixed,      0,             0,    G::None,    -1, 1, false, false, false, 0},
  {0x3120, 4672, 3504, false, false, E::Fixed,      0,             0,    G::None,    -1, 1, false, false, false, 0},
  {0x3130, 1920, 1080, false, false, E::Fixed,      0,             0,    G::None,    -1, 3, false, false, false, 0},
  {0x3140, 1280, 1024, false, false, E::Fixed,      0,             0,    G::None,    -1, 1, false, false, false, 0},
  {0x3150,  640,  512, false, false, E::FpgaCounts, kVk7aCount,    0,    G::Fpga92,  -1, 1, false, false, false, 0},
  {0x3170,  320,  256, false, false, E::FpgaCounts, kVk7aCount,    0,    G::Fpga92,  -1, 1, false, false, false, 0},
  {0x3180, 1280, 1024, false, false, E::Text,       kVk7dCount,    0,    G::Text,    -1, 1, false, false, true,  0},
  {0x3190,  512,  512, false, false, E::FpgaCounts, kLineScanCount, 0,   G::Fpga92,  -1, 1, false, false, false, 0},
  {0x31A0,  256,  256, false, false, E::FpgaCounts, kLineScanCount, 0,   G::Fpga92,  -1, 1, false, false, false, 0},
  {0x31B0, 2448, 2048, false, false, E::Fixed,      0,             0,    G::None,    -1, 1, true,  false, false, 0},
  {0x31B4, 2448, 2048, false, false, E::Fixed,      0,             0,    G::None,    -1, 1, false, false, false, 0},
  {0x31C0, 2048, 1536, false, false, E::Fixed,      0,             0,    G::None,    -1, 1, false, false, false, 0},
  {0x31C4, 2048, 1536, false, false, E::Fixed,      0,             0,    G::None,    -1, 1, true,  false, false, 0},
  {0x31D0, 1024, 1024, false, false, E::FpgaCounts, kLineScanCount, 0,   G::Fpga92,  -1, 1, false, false, false, 0},
  {0x31E0, 2048, 2048, false, true,  E::FpgaLines,  kVk8Clock,     0,    G::None,    -1, 1, false, true,  false, 0},
  {0x31F0, 4160, 3056, false, false, E::Fixed,      0,             0,    G::None,    -1, 1, true,  false, false, 0},
  {0x3200,  640,  512, false, false, E::LineRegs,   kVk7cLine,     0,    G::None,    -1, 1, false, false, false, 0x0800},
  {0x3210, 2048, 2048, false, false, E::FpgaCounts, kLineScanCount, 0,   G::Fpga92,  -1, 1, false, false, false, 0},
  {0x3220,  320,  256, false, false, E::FpgaCounts, kVk7aCount,    0,    G::Fpga92,  -1, 1, false, false, false, 0x01FA},
  {0x3260, 1280, 1024, false, false, E::Fixed,      0,             0,    G::None,    -1, 1, false, false, false, 0},
  {0x3270, 1280, 1024, false, false, E::Fixed,      0,             0,    G::None,    -1, 1, false, false, false, 0},
  {0x3280,  640,  512, false, false, E::Fixed,      0,             0,    G::None,    -1, 1, false, false, false, 0},
  {0x3290,  640,  512, false, false, E::Fixed,      0,             0,    G::None,    -1, 1, false, false, false, 0},
  {0x32A0, 2448, 2048, false, false, E::Fixed,      0,             0,    G::None,    -1, 1, true,  false, false, 0},
  {0x32B0, 1936, 1096, false, false, E::Fixed,      0,             0,    G::None,    -1, 1, false, false, false, 0},
  {0x32C0, 1280, 1024, false, false, E::Fixed,      0,             0,    G::None,    -1, 1, false, false, false, 0},
  {0x32D0, 2048, 2048, false, true,  E::FpgaLines,  kVk8Clock,     0,    G::None,    -1, 1, false, true,  false, 0},
  {0x32E0, 2848, 2848, false, false, E::Fixed,      0,             0,    G::None,    -1, 1, false, false, false, 0},
  {0x32F0, 2848, 2848, false, false, E::FpgaCounts, kImx487Line,   0,    G::None,    -1, 1, true,  false, false, 0},
  {0x3300, 1440, 1080, false, false, E::FpgaCounts, kImx273Line,   0,    G::Chip404, -1, 1, false, false, false, 0},
};
// clang-format on
// Any other product: a small colour camera of the family's default driver.
constexpr ModelInfo kGenericModel{0,       640, 480, false, false, E::Fixed, 0, 0,
                                  G::None, 0,   1,   false, false, false,    0};

// Request code -> request type the controller accepts for it.
constexpr std::pair<uint8_t, uint8_t> kRequestTypes[] = {
    {0x30, 0x40}, {0x31, 0xC0}, {0xD0, 0x40}, {0xD1, 0xC0}, {0x3E, 0x40},
    {0x3F, 0xC0}, {0x3C, 0x40}, {0x3D, 0xC0}, {0xB0, 0xC0}, {0xB1, 0xC0},
    {0xC3, 0xC0}, {0xC0, 0x40}, {0xC2, 0x42}, {0xCC, 0x42},
};

// I2C addresses (write form) of the sensor register files of the family.
constexpr uint8_t kSensorAddresses[] = {0x20, 0x42, 0x48, 0x6C, 0x90};

// Device addresses in write form; I2cRead clears bit 0, so the read form (address | 1) reaches the
// same device.
constexpr uint8_t kFpgaAddress = 0x40;
constexpr uint8_t kAuxAddress = 0x5A;
constexpr uint8_t kEepromAddress = 0xA2;
// EEPROM cell that holds config.romId; PowerOn never clears the EEPROM, so it survives power
// cycles.
constexpr uint16_t kRomIdAddress = 0x1080;

// FPGA registers with a meaning in the emulation.
constexpr uint8_t kRegFrameCounter = 8;
constexpr uint8_t kRegVersionLow = 0x10;
constexpr uint8_t kRegVersionHigh = 0x11;
constexpr uint8_t kRegReady = 0x16;
constexpr uint8_t kRegTransferWidth = 0x3C;
// The converter box's sample depth instead (0: 8-bit samples, 1 or 2: 16-bit).
constexpr uint8_t kRegConverterDepth = 0x3D;
// Only a change from non-zero to zero fires hooks_.streamReset.
constexpr uint8_t kRegStreamReset = 0x6C;
constexpr uint8_t kRegCorrection = 0x90;
constexpr uint8_t kRegGain = 0x92;
constexpr uint8_t kRegExposure0 = 0xE2;
constexpr uint8_t kRegSerialLink = 0x81;
constexpr uint8_t kRegHeightLow = 64;
// CCD models whose register 64 takes a readout code right after the window:
// their frame height is the one latched with the high byte (register 65).
constexpr uint16_t kLatchedHeightModels[] = {0x30B0, 0x30C0};
// Value PowerOn puts in kRegSerialLink for models with a serial link.
constexpr uint8_t kSerialLinkUp = 0x02;
// For line-length models: writing 4 applies the 14-bit length from 0xE6/0xE7; writing 8 copies the
// current length to 0x66/0x67 and clears bit 0 of kRegLineBusy.
constexpr uint8_t kRegLineCommand = 0xA0;
constexpr uint8_t kRegLineBusy = 0x20;
constexpr uint8_t kRegLineSetLow = 0xE6;
constexpr uint8_t kRegLineReportLow = 0x66;
// Same register number as kRegCorrection; PowerOn writes 8 there first, then 1 for line-length
// models.
constexpr uint8_t kRegVk8Mode = 0x90;
// LineRegs exposure is a 24-bit line count in 0x85 (low), 0x86 and 0x9B (high).
constexpr uint8_t kRegLinesLow = 0x85;
constexpr uint8_t kRegLinesMid = 0x86;
constexpr uint8_t kRegLinesHigh = 0x9B;
// Models with a temperature word show it little-endian in registers 4 and 5.
constexpr uint8_t kRegTemperatureLow = 4;
// Text head: bytes written to 0xB8 build a command, 0xB9 reads the pending reply length (at most
// 255), and reading 0xBA pops one reply byte.
constexpr uint8_t kRegTextTransmit = 0xB8;
constexpr uint8_t kRegTextCount = 0xB9;
constexpr uint8_t kRegTextData = 0xBA;
constexpr uint32_t kFixedExposureMicros = 10000;
// The scene's exposure unit: 6250 per millisecond.
constexpr double kSceneCountsPerMicro = 6.25;

// Little-endian: bytes {0x34, 0x12} give 0x1234.
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

}  // namespace

// Linear search of kModels; any id not in the table gets kGenericModel. The reference points into
// static storage, so it stays valid.
const ModelInfo& FindModel(uint16_t productId) {
  for (const auto& m : kModels)
    if (m.productId == productId) return m;
  return kGenericModel;
}

std::span<const ModelInfo> Models() { return kModels; }

// Indexing sensors_ creates an empty register file for each sensor address; I2C access is accepted
// only at addresses with an entry.
CameraModel::CameraModel(const CameraConfig& config, StreamHooks hooks)
    : config_(config), info_(FindModel(config.productId)), hooks_(std::move(hooks)) {
  for (uint8_t a : kSensorAddresses) sensors_[a];
  // The chip identification the family's 0x3020 sensor answers at register 0.
  sensors_[0x20].memory[0] = 0x2E;
  sensors_[0x20].memory[1] = 0x01;
  eeprom_[kRomIdAddress] = config.romId;
  // Runs after the ROM id is stored, and PowerOn leaves the EEPROM alone, so the id stays.
  PowerOn();
}

// Restores register state to its power-on values; eeprom_ and sensors_ are kept.
void CameraModel::PowerOn() {
  fpga_.fill(0);
  aux_.fill(0);
  fpgaPointer_ = auxPointer_ = 0;
  eepromPointer_ = 0;
  eepromBusy_ = false;
  indirect_.clear();
  register16_.clear();
  vendorByte_ = 0;
  fpga_[kRegVersionLow] = static_cast<uint8_t>(config_.fpgaVersion);
  fpga_[kRegVersionHigh] = static_cast<uint8_t>(config_.fpgaVersion >> 8);
  // Transfer width 1 gives 1 byte per pixel in Scene until the host writes 2.
  fpga_[kRegTransferWidth] = 1;
  // 8, not 15, so Scene reports defects on for FpgaCounts/Fpga92 models.
  fpga_[kRegCorrection] = 8;
  // 64 is the value RelativeGain gives for models with no gain register.
  fpga_[kRegGain] = 64;
  // Power-on exposure 62499 counts (10 ms).
  fpga_[kRegExposure0] = 62499 & 0xFF;
  fpga_[kRegExposure0 + 1] = (62499 >> 8) & 0xFF;
  fpga_[kRegExposure0 + 2] = 0;
  // Wide-window models keep width in 156/157 and height in 154/155, the others in 68/69 and 64/65;
  // 320 is stored as 0x40, 0x01.
  const uint8_t wl = info_.highWindowRegisters ? 156 : 68,
                hl = info_.highWindowRegisters ? 154 : 64;
  fpga_[wl] = info_.width & 0xFF;
  fpga_[wl + 1] = static_cast<uint8_t>(info_.width >> 8);
  fpga_[hl] = info_.height & 0xFF;
  fpga_[hl + 1] = static_cast<uint8_t>(info_.height >> 8);
  // Latched-height models report the nominal height until register 65 is written.
  latchedHeight_ = info_.height;
  if (info_.serialLink) fpga_[kRegSerialLink] = kSerialLinkUp;
  if (info_.lineLengthReport) {
    // At 0.02 us per clock, 1280 makes one exposure count 25.6 us.
    lineLength_ = 1280;
    fpga_[kRegVk8Mode] = 1;  // long lines
  }
  if (info_.temperatureWord != 0) {
    fpga_[kRegTemperatureLow] = static_cast<uint8_t>(info_.temperatureWord);
    fpga_[kRegTemperatureLow + 1] = static_cast<uint8_t>(info_.temperatureWord >> 8);
  }
  if (info_.exposure == ExposureKind::LineRegs) {
    // Power-on exposure 510 lines.
    fpga_[kRegLinesLow] = 510 & 0xFF;
    fpga_[kRegLinesMid] = 510 >> 8;
  }
  textCommand_.clear();
  textReply_.clear();
  textDebugMode_ = false;
  // 10000 counts at 1/72 us each are about 138.9 us; gain 128 gives RelativeGain 64.
  textExposure_ = 10000;
  textGain_ = 128;
  headRegisters_.fill(0);

  infoB0_.fill(0);
  // Info block 0xB0: product id little-endian at bytes 0-1, vendor id at 2-3, firmware version at
  // 24-25.
  infoB0_[0] = static_cast<uint8_t>(config_.productId);
  infoB0_[1] = static_cast<uint8_t>(config_.productId >> 8);
  infoB0_[2] = static_cast<uint8_t>(config_.vendorId);
  infoB0_[3] = static_cast<uint8_t>(config_.vendorId >> 8);
  infoB0_[24] = static_cast<uint8_t>(config_.firmwareVersion);
  infoB0_[25] = static_cast<uint8_t>(config_.firmwareVersion >> 8);
  infoB1_.fill(0);
  // At most 63 bytes, so byte 63 of the 64 that request 0xB1 returns stays zero even for a long
  // serial.
  std::memcpy(infoB1_.data(), config_.serial.data(), std::min<size_t>(config_.serial.size(), 63));
}

// Side-effect free: the frame counter (low 8 bits) and the ready flag come live from the hooks,
// and text heads report the reply length; every other register returns its stored byte.
uint8_t CameraModel::ReadFpga(uint8_t reg) const {
  if (reg == kRegFrameCounter) return static_cast<uint8_t>(hooks_.frameCounter());
  if (reg == kRegReady) return hooks_.ready() ? 1 : 0;
  if (info_.textHead && reg == kRegTextCount)
    return static_cast<uint8_t>(std::min<size_t>(textReply_.size(), 255));
  return fpga_[reg];
}

// Same as ReadFpga except for the text data register, where each read removes the first reply
// byte; an empty reply reads 0.
uint8_t CameraModel::ReadFpgaConsuming(uint8_t reg) {
  if (info_.textHead && reg == kRegTextData) {
    if (textReply_.empty()) return 0;
    const uint8_t byte = static_cast<uint8_t>(textReply_.front());
    textReply_.erase(0, 1);
    return byte;
  }
  return ReadFpga(reg);
}

void CameraModel::WriteFpga(uint8_t reg, uint8_t value) {
  // Stored copies of these are never written, so reads keep coming from the hooks.
  if (reg == kRegFrameCounter || reg == kRegReady) return;  // read-only
  if (info_.textHead && reg == kRegTextTransmit) {
    TextByte(value);
    return;
  }
  const uint8_t old = fpga_[reg];
  fpga_[reg] = value;
  if (reg == kRegStreamReset && old != 0 && value == 0) hooks_.streamReset();
  // Runs for every model: a write to 65 latches it with the low byte already in 64, so 64 must be
  // written first for the pair to match.
  if (reg == kRegHeightLow + 1) latchedHeight_ = fpga_[kRegHeightLow] | value << 8;
  if (info_.lineLengthReport && reg == kRegLineCommand) {
    if (value == 4) {  // run the programmed line length
      // 14 bits: 0xE6 = 0x00 and 0xE7 = 0x05 give 1280; a zero length keeps the previous one.
      const uint32_t length = fpga_[kRegLineSetLow] | (fpga_[kRegLineSetLow + 1] & 0x3F) << 8;
      if (length != 0) lineLength_ = length;
    } else if (value == 8) {  // report it; the report is ready at once
      fpga_[kRegLineReportLow] = static_cast<uint8_t>(lineLength_);
      fpga_[kRegLineReportLow + 1] = static_cast<uint8_t>((lineLength_ >> 8) & 0x3F);
      fpga_[kRegLineBusy] &= static_cast<uint8_t>(~1);
    }
  }
}

// A zero byte ends a command and runs it; non-zero bytes past 256 are dropped. The buffer is
// cleared before the command runs, so the next command starts empty.
void CameraModel::TextByte(uint8_t byte) {
  if (byte != 0) {
    if (textCommand_.size() < 256) textCommand_.push_back(static_cast<char>(byte));
    return;
  }
  const std::string command = textCommand_;
  textCommand_.clear();
  TextCommand(command);
}

// The head's commands: a letter, options, numbers; every command answers
// one line.
void CameraModel::TextCommand(const std::string& command) {
  // Fixed commands must match exactly, "\r\n" included. In the sscanf formats a "\n" matches any
  // run of whitespace, even none, so "i -v 500\r\n" sets 500. Anything unmatched answers "NG", and
  // replies queue behind unread ones.
  unsigned a = 0;
  unsigned b = 0;
  std::string reply = "NG\r\n";
  if (command == "n\r\n") {
    reply = "ORVANE-VK7D-CL\r\n";
  } else if (command == "x -c\r\n") {
    reply = "OK\r\n";
  } else if (std::sscanf(command.c_str(), "i -v %u\n", &a) == 1) {
    textExposure_ = a;
    reply = "OK\r\n";
  } else if (std::sscanf(command.c_str(), "g -v %u\n", &a) == 1) {
    textGain_ = a;
    reply = "OK\r\n";
  } else if (command == "a -e 6366794\r\n") {
    textDebugMode_ = true;
    reply = "Welcome Debug Mode!\r\n";
  } else if (command == "d -n\r\n") {
    textDebugMode_ = false;
    reply = "Good Bye!\r\n";
  } else if (textDebugMode_ && std::sscanf(command.c_str(), "q -w x%x x%x\n", &a, &b) == 2 &&
             a < 256 && b < 256) {
    headRegisters_[a] = static_cast<uint8_t>(b);
    char line[64];
    std::snprintf(line, sizeof line, "Fpga Write   : 0x%02X : 0x%02X\r\n", a, b);
    reply = line;
  }
  textReply_ += reply;
}

// Uses find rather than operator[], so an address never written reads 0 and nothing is inserted.
uint32_t CameraModel::indirect(uint16_t a) const {
  auto it = indirect_.find(a);
  return it == indirect_.end() ? 0 : it->second;
}

uint16_t CameraModel::register16(uint16_t a) const {
  auto it = register16_.find(a);
  return it == register16_.end() ? 0 : it->second;
}

SceneParams CameraModel::Scene() const {
  SceneParams p;
  const uint8_t wl = info_.highWindowRegisters ? 156 : 68,
                hl = info_.highWindowRegisters ? 154 : 64;
  const uint32_t w = fpga_[wl] | fpga_[wl + 1] << 8;
  // Latched models use the height captured when 65 was written, so later writes to 64 do not
  // change the frame height.
  const bool latched = std::find(std::begin(kLatchedHeightModels), std::end(kLatchedHeightModels),
                                 info_.productId) != std::end(kLatchedHeightModels);
  const uint32_t h = latched ? latchedHeight_ : fpga_[hl] | fpga_[hl + 1] << 8;
  // A window the sensor cannot have falls back to the full sensor.
  p.width = (w && w <= 8192) ? w : info_.width;
  p.height = (h && h <= 8192) ? h : info_.height;
  // Aux-stream models are 16-bit when vendorByte_ is 1, three-sample models when converter depth
  // is non-zero, and the rest only when transfer width is exactly 2.
  p.bytesPerPixel = info_.auxStream              ? (vendorByte_ == 1 ? 2 : 1)
                    : info_.samplesPerPixel == 3 ? (fpga_[kRegConverterDepth] != 0 ? 2 : 1)
                                                 : (fpga_[kRegTransferWidth] == 2 ? 2 : 1);
  // Scene units are 6.25 per microsecond, rounded and capped at 32 bits: 9999.84 us gives 62499.
  p.exposureCounts = static_cast<uint32_t>(
      std::min<double>(std::llround(ExposureMicrosExact() * kSceneCountsPerMicro), 0xFFFFFFFFu));
  p.gain = RelativeGain();
  // Correction 15 turns defects off and any other value turns them on; other models leave the
  // default.
  if (info_.exposure == ExposureKind::FpgaCounts && info_.gain == GainKind::Fpga92)
    p.defects = fpga_[kRegCorrection] != 15;
  p.bayerMode = info_.bayerMode;
  p.samplesPerPixel = info_.samplesPerPixel;
  p.noiseAmplitude = config_.noiseAmplitude;
  p.noiseSeed = config_.noiseSeed;
  return p;
}

double CameraModel::ExposureMicrosExact() const {
  // Reads consecutive registers little-endian; the register index wraps at 255.
  auto le = [&](uint8_t first, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i)
      v |= uint64_t{fpga_[static_cast<uint8_t>(first + i)]} << (8 * i);
    return v;
  };
  switch (info_.exposure) {
    case ExposureKind::FpgaCounts:
      return static_cast<double>(le(kRegExposure0, 4)) * info_.microsPerCount;
    case ExposureKind::FpgaLines:
      // e.g. 100 counts * 1280 * 0.02 us = 2560 us.
      return static_cast<double>(le(kRegExposure0, 4)) * lineLength_ * info_.microsPerCount;
    case ExposureKind::LineRegs: {
      const uint64_t lines =
          fpga_[kRegLinesLow] | fpga_[kRegLinesMid] << 8 | fpga_[kRegLinesHigh] << 16;
      return static_cast<double>(lines) * info_.microsPerCount;
    }
    // Exposure shrinks as the register grows: for 0x3090 (top 902, about 25.78 us per count) 800
    // gives 102 * 25.78, about 2630 us; 902 or more gives 0.
    case ExposureKind::CountsDown: {
      const uint64_t counts = le(kRegExposure0, 2);
      return counts >= info_.countsTop
                 ? 0.0
                 : static_cast<double>(info_.countsTop - counts) * info_.microsPerCount;
    }
    case ExposureKind::Text:
      return textExposure_ * info_.microsPerCount;
    case ExposureKind::Fixed:
      break;
  }
  // Fixed models get 10 ms.
  return kFixedExposureMicros;
}

uint64_t CameraModel::ExposureMicros() const {
  // Capped at 1e12 so the conversion stays within uint64_t, then truncated to whole microseconds.
  return static_cast<uint64_t>(std::min(ExposureMicrosExact(), 1e12));
}

uint32_t CameraModel::RelativeGain() const {
  switch (info_.gain) {
    case GainKind::Fpga92:
      return fpga_[kRegGain];
    case GainKind::Chip404: {
      const auto& chip = sensors_.at(0x48).memory;
      // 9-bit value t with bit 8 in bit 0 of 0x405; gain is 64 * 10^(t / 200): t = 0 gives 64, t =
      // 60 about 128, t = 200 gives 640. Register file 0x48 always exists, as the constructor
      // creates it.
      const uint32_t tenthsDb = (chip[0x405] & 1u) << 8 | chip[0x404];
      return static_cast<uint32_t>(std::lround(64.0 * std::pow(10.0, tenthsDb / 200.0)));
    }
    case GainKind::Text:
      // Halved, so 128 gives 64.
      return textGain_ / 2;
    case GainKind::None:
      break;
  }
  return 64;
}

bool CameraModel::I2cWrite(uint8_t address, const uint8_t* d, uint32_t n, uint32_t nowMs) {
  if (n == 0) return false;
  if (address == kFpgaAddress) {
    fpgaPointer_ = d[0];
    // d[1] is skipped; one or two bytes only move the pointer.
    if (n >= 3) WriteFpga(d[0], d[2]);
    return true;
  }
  if (address == kAuxAddress) {
    auxPointer_ = d[0];
    if (n >= 2) aux_[d[0]] = d[1];
    return true;
  }
  if (address == kEepromAddress) {
    // Signed difference survives wraparound of nowMs: busy until 5 at now 0xFFFFFFFE gives 7,
    // still busy.
    if (eepromBusy_ && static_cast<int32_t>(eepromBusyUntil_ - nowMs) > 0) return false;  // NAK
    eepromBusy_ = false;
    if (n < 2) return false;
    eepromPointer_ = static_cast<uint16_t>(d[0] << 8 | d[1]);
    // Data bytes go from the pointer onward, wrapping at 16 bits; the pointer is not advanced, and
    // the write starts the busy time.
    if (n > 2) {
      for (uint32_t i = 2; i < n; ++i)
        eeprom_[static_cast<uint16_t>(eepromPointer_ + i - 2)] = d[i];
      eepromBusy_ = true;
      eepromBusyUntil_ = nowMs + kEepromWriteMs;
    }
    return true;
  }
  // Sensor addresses must match the write form exactly here; both EEPROM and sensor pointers are
  // big-endian.
  auto it = sensors_.find(address);
  if (it == sensors_.end() || n < 2) return false;
  ByteDevice& dev = it->second;
  dev.pointer = static_cast<uint16_t>(d[0] << 8 | d[1]);
  for (uint32_t i = 2; i < n; ++i) dev.memory[static_cast<uint16_t>(dev.pointer + i - 2)] = d[i];
  return true;
}

// Reads from the current pointer. FPGA reads return the pointer, then the register value, then
// zeros; only EEPROM reads advance the pointer, wrapping at 0xFFFF.
bool CameraModel::I2cRead(uint8_t address, uint8_t* d, uint32_t n, uint32_t nowMs) {
  const uint8_t base = address & 0xFE;
  if (base == kFpgaAddress) {
    // Two bytes: the register number, then its value.
    for (uint32_t i = 0; i < n; ++i)
      d[i] = i == 1 ? ReadFpgaConsuming(fpgaPointer_) : i == 0 ? fpgaPointer_ : 0;
    return true;
  }
  if (base == kAuxAddress) {
    for (uint32_t i = 0; i < n; ++i) d[i] = aux_[static_cast<uint8_t>(auxPointer_ + i)];
    return true;
  }
  if (base == kEepromAddress) {
    if (eepromBusy_ && static_cast<int32_t>(eepromBusyUntil_ - nowMs) > 0) return false;
    eepromBusy_ = false;
    for (uint32_t i = 0; i < n; ++i) d[i] = eeprom_[eepromPointer_++];
    return true;
  }
  auto it = sensors_.find(base);
  if (it == sensors_.end()) return false;
  for (uint32_t i = 0; i < n; ++i)
    d[i] = it->second.memory[static_cast<uint16_t>(it->second.pointer + i)];
  return true;
}

// Block layout: type, request, little-endian value at 2 and index at 4, data from
// kTransferHeaderSize. The request must be in kRequestTypes with exactly its listed type, e.g.
// 0xC2 needs 0x42, or the result is kErrorGenFailure.
uint32_t CameraModel::Control(uint8_t* block, uint32_t size, uint32_t nowMs) {
  if (size < kControlBlockSize) return platform::kErrorInvalidParameter;
  const uint8_t type = block[0], request = block[1];
  const uint16_t value = Le16(block + 2), index = Le16(block + 4);
  uint8_t* data = block + kTransferHeaderSize;
  const auto known = std::find_if(std::begin(kRequestTypes), std::end(kRequestTypes),
                                  [&](const auto& r) { return r.first == request; });
  if (known == std::end(kRequestTypes) || known->second != type) return platform::kErrorGenFailure;
  const bool in = (type & 0x80) != 0;
  // Device-to-host requests (type bit 7) start from 64 zeroed data bytes, so unfilled reply bytes
  // read 0.
  if (in) std::memset(data, 0, 64);
  bool ok = true;
  switch (request) {
    case 0x30:
      // value is the byte count (at most 64) and index the device address; reads also require an
      // odd (read-form) address.
      ok = value <= 64 && I2cWrite(static_cast<uint8_t>(index), data, value, nowMs);
      break;
    case 0x31:
      ok = value <= 64 && (index & 1) && I2cRead(static_cast<uint8_t>(index), data, value, nowMs);
      break;
    case 0xD0: {
      // Bit 0 of value becomes bit 15: value 1, index 0x0010 stores at 0x8010. Request 0xD1 looks
      // up index as given.
      const uint16_t address = static_cast<uint16_t>((value & 1) << 15 | (index & 0x7FFF));
      indirect_[address] = data[0] | data[1] << 8 | data[2] << 16 | uint32_t{data[3]} << 24;
      break;
    }
    case 0xD1: {
      const uint32_t v = indirect(index);
      for (int i = 0; i < 4; ++i) data[i] = static_cast<uint8_t>(v >> (8 * i));
      break;
    }
    case 0x3E:
      // Register and value arrive big-endian in data[0..3]; 0x3F takes the register from value and
      // returns it little-endian.
      register16_[static_cast<uint16_t>(data[0] << 8 | data[1])] =
          static_cast<uint16_t>(data[2] << 8 | data[3]);
      break;
    case 0x3F: {
      const uint16_t v = register16(value);
      data[0] = static_cast<uint8_t>(v);
      data[1] = static_cast<uint8_t>(v >> 8);
      break;
    }
    case 0x3C:
      // Sets vendorByte_, which picks the sample depth of aux-stream models in Scene.
      vendorByte_ = data[0];
      break;
    case 0x3D:
      data[0] = vendorByte_;
      break;
    case 0xB0:
      std::memcpy(data, infoB0_.data(), 64);
      break;
    case 0xB1:
      std::memcpy(data, infoB1_.data(), 64);
      break;
    case 0xC3:
      data[0] = hooks_.ready() ? 1 : 0;
      break;
    case 0xC0:
      hooks_.restart();
      break;
    case 0xC2:
      hooks_.arm();
      break;
    // Accepted and answered with success, with no effect.
    case 0xCC:
      break;
  }
  // Only the I2C requests 0x30 and 0x31 can fail once the request and type are accepted.
  return ok ? platform::kErrorSuccess : platform::kErrorGenFailure;
}

}  // namespace orvane::emu
