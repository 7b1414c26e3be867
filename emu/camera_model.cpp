#include "emu/camera_model.h"

#include <algorithm>
#include <cstring>

namespace orvane::emu {

namespace {

constexpr ModelInfo kModels[] = {
    // productId, width, height, auxStream, highWindowRegisters, fpgaExposure
    {0x3170, 320, 256, false, false, true}, {0x3150, 320, 256, false, false, true},
    {0x3042, 640, 480, true, false, false}, {0x31E0, 640, 512, false, true, false},
    {0x32D0, 640, 512, false, true, false},
};
constexpr ModelInfo kGenericModel{0, 640, 480, false, false, false};

// Request code -> request type the controller accepts for it.
constexpr std::pair<uint8_t, uint8_t> kRequestTypes[] = {
    {0x30, 0x40}, {0x31, 0xC0}, {0xD0, 0x40}, {0xD1, 0xC0}, {0x3E, 0x40},
    {0x3F, 0xC0}, {0x3C, 0x40}, {0x3D, 0xC0}, {0xB0, 0xC0}, {0xB1, 0xC0},
    {0xC3, 0xC0}, {0xC0, 0x40}, {0xC2, 0x42}, {0xCC, 0x42},
};

// I2C addresses (write form) of the sensor register files of the family.
constexpr uint8_t kSensorAddresses[] = {0x20, 0x42, 0x48, 0x6C, 0x90};

constexpr uint8_t kFpgaAddress = 0x40;
constexpr uint8_t kAuxAddress = 0x5A;
constexpr uint8_t kEepromAddress = 0xA2;
constexpr uint16_t kRomIdAddress = 0x1080;

// FPGA registers with a meaning in the emulation.
constexpr uint8_t kRegFrameCounter = 8;
constexpr uint8_t kRegVersionLow = 0x10;
constexpr uint8_t kRegVersionHigh = 0x11;
constexpr uint8_t kRegReady = 0x16;
constexpr uint8_t kRegTransferWidth = 0x3C;
constexpr uint8_t kRegStreamReset = 0x6C;
constexpr uint8_t kRegCorrection = 0x90;
constexpr uint8_t kRegGain = 0x92;
constexpr uint8_t kRegExposure0 = 0xE2;

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

}  // namespace

const ModelInfo& FindModel(uint16_t productId) {
  for (const auto& m : kModels)
    if (m.productId == productId) return m;
  return kGenericModel;
}

CameraModel::CameraModel(const CameraConfig& config, StreamHooks hooks)
    : config_(config), info_(FindModel(config.productId)), hooks_(std::move(hooks)) {
  for (uint8_t a : kSensorAddresses) sensors_[a];
  // The chip identification the family's 0x3020 sensor answers at register 0.
  sensors_[0x20].memory[0] = 0x2E;
  sensors_[0x20].memory[1] = 0x01;
  eeprom_[kRomIdAddress] = config.romId;
  PowerOn();
}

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
  fpga_[kRegTransferWidth] = 1;
  fpga_[kRegCorrection] = 8;
  fpga_[kRegGain] = 64;
  // Power-on exposure 62499 counts (10 ms).
  fpga_[kRegExposure0] = 62499 & 0xFF;
  fpga_[kRegExposure0 + 1] = (62499 >> 8) & 0xFF;
  fpga_[kRegExposure0 + 2] = 0;
  const uint8_t wl = info_.highWindowRegisters ? 156 : 68,
                hl = info_.highWindowRegisters ? 154 : 64;
  fpga_[wl] = info_.width & 0xFF;
  fpga_[wl + 1] = static_cast<uint8_t>(info_.width >> 8);
  fpga_[hl] = info_.height & 0xFF;
  fpga_[hl + 1] = static_cast<uint8_t>(info_.height >> 8);

  infoB0_.fill(0);
  infoB0_[0] = static_cast<uint8_t>(config_.productId);
  infoB0_[1] = static_cast<uint8_t>(config_.productId >> 8);
  infoB0_[2] = static_cast<uint8_t>(config_.vendorId);
  infoB0_[3] = static_cast<uint8_t>(config_.vendorId >> 8);
  infoB0_[24] = static_cast<uint8_t>(config_.firmwareVersion);
  infoB0_[25] = static_cast<uint8_t>(config_.firmwareVersion >> 8);
  infoB1_.fill(0);
  std::memcpy(infoB1_.data(), config_.serial.data(), std::min<size_t>(config_.serial.size(), 63));
}

uint8_t CameraModel::ReadFpga(uint8_t reg) const {
  if (reg == kRegFrameCounter) return static_cast<uint8_t>(hooks_.frameCounter());
  if (reg == kRegReady) return hooks_.ready() ? 1 : 0;
  return fpga_[reg];
}

void CameraModel::WriteFpga(uint8_t reg, uint8_t value) {
  if (reg == kRegFrameCounter || reg == kRegReady) return;  // read-only
  const uint8_t old = fpga_[reg];
  fpga_[reg] = value;
  if (reg == kRegStreamReset && old != 0 && value == 0) hooks_.streamReset();
}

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
  const uint32_t h = fpga_[hl] | fpga_[hl + 1] << 8;
  // A window the sensor cannot have falls back to the full sensor.
  p.width = (w && w <= 8192) ? w : info_.width;
  p.height = (h && h <= 8192) ? h : info_.height;
  p.bytesPerPixel =
      info_.auxStream ? (vendorByte_ == 1 ? 2 : 1) : (fpga_[kRegTransferWidth] == 2 ? 2 : 1);
  if (info_.fpgaExposure) {
    p.exposureCounts =
        fpga_[kRegExposure0] | fpga_[kRegExposure0 + 1] << 8 | fpga_[kRegExposure0 + 2] << 16;
    p.gain = fpga_[kRegGain];
    p.defects = fpga_[kRegCorrection] != 15;
  }
  p.noiseAmplitude = config_.noiseAmplitude;
  p.noiseSeed = config_.noiseSeed;
  return p;
}

uint64_t CameraModel::ExposureMicros() const {
  const uint64_t counts = Scene().exposureCounts;
  return counts * 1000 / 6250;  // 6250 counts per millisecond
}

bool CameraModel::I2cWrite(uint8_t address, const uint8_t* d, uint32_t n, uint32_t nowMs) {
  if (n == 0) return false;
  if (address == kFpgaAddress) {
    fpgaPointer_ = d[0];
    if (n >= 3) WriteFpga(d[0], d[2]);
    return true;
  }
  if (address == kAuxAddress) {
    auxPointer_ = d[0];
    if (n >= 2) aux_[d[0]] = d[1];
    return true;
  }
  if (address == kEepromAddress) {
    if (eepromBusy_ && static_cast<int32_t>(eepromBusyUntil_ - nowMs) > 0) return false;  // NAK
    eepromBusy_ = false;
    if (n < 2) return false;
    eepromPointer_ = static_cast<uint16_t>(d[0] << 8 | d[1]);
    if (n > 2) {
      for (uint32_t i = 2; i < n; ++i)
        eeprom_[static_cast<uint16_t>(eepromPointer_ + i - 2)] = d[i];
      eepromBusy_ = true;
      eepromBusyUntil_ = nowMs + kEepromWriteMs;
    }
    return true;
  }
  auto it = sensors_.find(address);
  if (it == sensors_.end() || n < 2) return false;
  ByteDevice& dev = it->second;
  dev.pointer = static_cast<uint16_t>(d[0] << 8 | d[1]);
  for (uint32_t i = 2; i < n; ++i) dev.memory[static_cast<uint16_t>(dev.pointer + i - 2)] = d[i];
  return true;
}

bool CameraModel::I2cRead(uint8_t address, uint8_t* d, uint32_t n, uint32_t nowMs) {
  const uint8_t base = address & 0xFE;
  if (base == kFpgaAddress) {
    // Two bytes: the register number, then its value.
    for (uint32_t i = 0; i < n; ++i)
      d[i] = i == 1 ? ReadFpga(fpgaPointer_) : i == 0 ? fpgaPointer_ : 0;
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

uint32_t CameraModel::Control(uint8_t* block, uint32_t size, uint32_t nowMs) {
  if (size < kControlBlockSize) return platform::kErrorInvalidParameter;
  const uint8_t type = block[0], request = block[1];
  const uint16_t value = Le16(block + 2), index = Le16(block + 4);
  uint8_t* data = block + kTransferHeaderSize;
  const auto known = std::find_if(std::begin(kRequestTypes), std::end(kRequestTypes),
                                  [&](const auto& r) { return r.first == request; });
  if (known == std::end(kRequestTypes) || known->second != type) return platform::kErrorGenFailure;
  const bool in = (type & 0x80) != 0;
  if (in) std::memset(data, 0, 64);
  bool ok = true;
  switch (request) {
    case 0x30:
      ok = value <= 64 && I2cWrite(static_cast<uint8_t>(index), data, value, nowMs);
      break;
    case 0x31:
      ok = value <= 64 && (index & 1) && I2cRead(static_cast<uint8_t>(index), data, value, nowMs);
      break;
    case 0xD0: {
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
    case 0xCC:
      break;
  }
  return ok ? platform::kErrorSuccess : platform::kErrorGenFailure;
}

}  // namespace orvane::emu
