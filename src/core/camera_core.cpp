/*
 * Opens, starts up, shuts down and tears down a camera, and passes device-table, FPGA and
 * serial-ROM requests through to the transport controller. CreateController, OpenDevice,
 * ReopenDevice, InitializeCamera and CloseDevice each take the recursive control lock, so they can
 * call each other on one thread. OpenDevice stops any stream, picks the matching table entry,
 * builds the sensor driver and ends in InitializeCamera. CloseDevice stops the stream, destroys
 * the sensor before the controller and frees the buffers. OpenDevice fails until SetProductId has
 * set an id other than -1, and most forwarders answer 0 when there is no controller.
 */
#include "core/camera_core.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "core/model_table.h"
#include "platform/clock.h"
#include "platform/debug.h"
#include "sensors/sensor_base.h"
#include "sensors/sensor_factory.h"
#include "transport/kes_cy3_cam.h"

namespace orvane::core {

using platform::Sleep;

namespace {
// With 40 polls and a 500 ms pause after each miss, pollReady gives up after about 20 s.
constexpr int kReadyPolls = 40;
constexpr uint32_t kReadyPollPauseMs = 500;
}  // namespace

COrvaneV3U2Base::COrvaneV3U2Base() = default;

// Closing here powers the device down where the model asks for it, and releases the sensor before
// the controller it borrows.
COrvaneV3U2Base::~COrvaneV3U2Base() { CloseDevice(); }

COrvaneUSB3T2SimpleSdk::~COrvaneUSB3T2SimpleSdk() = default;

// These answer 0 without a controller, so the startup and close sequences can call them without
// checking first.
int COrvaneV3U2Base::ReadFpga(uint8_t reg, uint8_t* value) {
  if (!controller_) return 0;
  return controller_->ReadFpgaRegister(reg, value);
}

int COrvaneV3U2Base::WriteFpga(uint8_t reg, uint8_t value) {
  if (!controller_) return 0;
  return controller_->WriteFpgaRegister(reg, value);
}

// ---- Controller, open and close ---------------------------------------

int COrvaneV3U2Base::CreateController(const platform::Guid* guid) {
  ControlLock lock(controlLock_);
  // The old sensor driver still points at the old controller, so it must be released before that
  // controller is replaced.
  CloseDevice();
  controller_ = guid ? std::make_unique<transport::CKesCy3Cam>(*guid)
                     : std::make_unique<transport::CKesCy3Cam>();
  return 1;
}

int COrvaneV3U2Base::OpenDevice(int instance) {
  ControlLock lock(controlLock_);
  // The id is read once, so the table search and the driver factory both use the same value.
  const int productId = productId_.load();
  if (!controller_ || productId == -1) return 0;
  if (controller_->ScanDevices() <= 0) return 0;
  if (!IsInstancePresent(instance)) return 0;

  int index = -1;
  // The first entry whose product id and instance both match is used. When none matches, or
  // SelectDevice fails, the current sensor and opened instance are kept and initialisation still
  // runs.
  for (int i = 0; i < kMaxDevices; ++i) {
    if (controller_->GetEntryProductId(i) == productId &&
        controller_->GetEntryInstance(i) == instance) {
      index = i;
      break;
    }
  }
  // A stream of the previous device must not outlive its sensor driver.
  StopStream();
  if (index >= 0 && controller_->SelectDevice(index)) {
    auto sensor = sensors::CreateSensorDriver(static_cast<uint16_t>(productId), controller_.get());
    // Only an unreadable chip identifier yields no driver; the current
    // driver then stays in place and the open fails.
    if (!sensor) return 0;
    sensor_ = std::move(sensor);
    openedInstance_.store(instance);
  }
  reconfigure_.store(true);
  return InitializeCamera();
}

int COrvaneV3U2Base::ReopenDevice(int instance) {
  ControlLock lock(controlLock_);
  StopStream();
  // The nested OpenDevice takes the recursive control lock again on this thread.
  return OpenDevice(instance) ? 0 : -1;
}

int COrvaneV3U2Base::InitializeCamera() {
  ControlLock lock(controlLock_);
  if (!controller_ || !controller_->PrepareDevice()) return 0;
  controller_->ReadDeviceInfo(deviceInfo_.data());
  if (!sensor_) return 0;
  const int productId = productId_.load();
  if (productId == kProductAuxStream) sensor_->SetModeWord(0x10000);

  const ModelTraits& traits = TraitsFor(productId);
  // Writes from the model table go out in order and their results are ignored; a pause follows
  // each write that names one.
  for (const RegisterWrite& w : traits.startupWrites) {
    WriteFpga(w.reg, w.value);
    if (w.pauseAfterMs) Sleep(w.pauseAfterMs);
  }
  auto pollReady = [this]() {
    for (int i = 0; i < kReadyPolls; ++i) {
      uint8_t ready = 0;
      if (controller_->ReadReadyState(&ready) && ready == 1) return true;
      Sleep(kReadyPollPauseMs);
    }
    return false;
  };
  switch (traits.startupCheck) {
    case StartupCheck::None:
      break;
    case StartupCheck::HandshakeUnlessReady:
      if (!sensor_->IsSensorReady()) sensor_->Handshake();
      break;
    // The camera counts as busy when register 19 reads non-zero or register 16 is above 25. For
    // example, r16 = 30 triggers polling even if the read of 19 fails; r16 stays 0 if its own read
    // fails.
    case StartupCheck::PollReadyWhenBusy: {
      uint8_t r16 = 0, r19 = 0;
      ReadFpga(16, &r16);
      if ((ReadFpga(19, &r19) && r19 != 0) || r16 > 25) pollReady();
      break;
    }
    case StartupCheck::PollReadyThenArm: {
      uint8_t r19 = 0;
      // This runs only when register 19 reads above 8. A ready state within the polls leads to
      // writing 4 to sensor register 0; otherwise the sensor is restarted.
      if (ReadFpga(19, &r19) && r19 > 8) {
        if (pollReady()) {
          sensor_->WriteRegister(0, 4);
        } else {
          sensor_->ForceRestart();
        }
      }
      break;
    }
  }
  // Whatever check ran, the sensor must report ready, and Initialize's result becomes the result.
  if (!sensor_->IsSensorReady()) return 0;
  return sensor_->Initialize();
}

int COrvaneV3U2Base::CloseDevice() {
  ControlLock lock(controlLock_);
  StopStream();
  const ModelTraits& traits = TraitsFor(productId_.load());
  // Power-down happens only for models whose traits ask for it. Register 37 is cleared first, then
  // the listed registers in order, with a 1 ms pause before each.
  if (traits.closePowerDown && controller_) {
    if (sensor_) {
      sensor_->WriteRegister(0x0000, 3);
      sensor_->WriteRegister(0x8000, 3);
    }
    WriteFpga(37, 0);
    for (uint8_t reg : {36, 31, 35, 34, 32, 33, 224}) {
      Sleep(1);
      WriteFpga(reg, 0);
    }
  }
  if (controller_) controller_->CloseStream();
  // The sensor driver holds a borrowed pointer to the controller: it goes first.
  sensor_.reset();
  controller_.reset();
  // Device info, buffers and stream state are cleared so a later open starts fresh; productId_ and
  // openedInstance_ are kept.
  deviceInfo_.fill(0);
  FreeBuffers();
  transferMode_.store(0);
  frameSize_.store(0);
  transferError_.store(false);
  return 1;
}

int COrvaneV3U2Base::GetDeviceInfo(uint8_t* info64) {
  if (!info64 || !controller_) return 0;
  return controller_->ReadDeviceInfo(info64);
}

int COrvaneV3U2Base::GetDeviceInfoB(uint8_t* info64) {
  if (!info64 || !controller_) return 0;
  return controller_->ReadDeviceInfoB(info64);
}

int COrvaneV3U2Base::Reserved9() { return 0; }
int COrvaneV3U2Base::Reserved31() { return -1; }
int COrvaneV3U2Base::Reserved36() { return 0; }
int COrvaneV3U2Base::Reserved114() { return 0; }
int COrvaneV3U2Base::Reserved115() { return 0; }

// ---- Device table -------------------------------------------------------

int COrvaneV3U2Base::IsInstancePresent(int instance) {
  const int productId = productId_.load();
  if (!controller_ || productId == -1) return 0;
  return controller_->IsInstancePresent(productId, instance);
}

int COrvaneV3U2Base::EnumDevices(uint32_t productId) {
  if (!controller_) return 0;
  return controller_->EnumDevices(productId);
}

int COrvaneV3U2Base::GetDeviceName(int tableIndex, char* buffer, size_t size) {
  if (!controller_ || !buffer || size == 0) return 0;
  return controller_->GetDeviceName(tableIndex, buffer, size);
}

// The id is not checked; storing -1 makes OpenDevice and IsInstancePresent fail.
int COrvaneV3U2Base::SetProductId(int productId) {
  productId_.store(productId);
  return 1;
}
int COrvaneV3U2Base::GetProductId() { return productId_.load(); }

int COrvaneV3U2Base::GetEntryVendorId(int tableIndex) {
  if (!controller_) return 0;
  return controller_->GetEntryVendorId(tableIndex);
}
int COrvaneV3U2Base::GetEntryProductId(int tableIndex) {
  if (!controller_) return 0;
  return controller_->GetEntryProductId(tableIndex);
}
int COrvaneV3U2Base::GetEntryInstance(int tableIndex) {
  if (!controller_) return -1;
  return controller_->GetEntryInstance(tableIndex);
}
int COrvaneV3U2Base::IsAuxStreamModel() { return productId_.load() == kProductAuxStream; }
int COrvaneV3U2Base::GetOpenedInstance() { return openedInstance_.load(); }
int COrvaneV3U2Base::GetMaxDevices() { return kMaxDevices; }

// ---- FPGA and ROM --------------------------------------------------------

int COrvaneV3U2Base::WriteFpgaRegister(uint32_t reg, uint32_t value) {
  // Only the low bytes are sent: reg 0x125 with value 0x1FF writes 0xFF to register 0x25.
  if (!controller_ || IsAuxStreamModel()) return 0;
  return controller_->WriteFpgaRegister(static_cast<uint8_t>(reg & 0xFF),
                                        static_cast<uint8_t>(value & 0xFF));
}

int COrvaneV3U2Base::ReadFpgaRegister(uint32_t reg, int* ok) {
  uint8_t value = 0;
  // Any failure leaves *ok at 0 and returns 0, so only ok tells a register that reads 0 apart from
  // a failed read.
  const bool good = controller_ && !IsAuxStreamModel() &&
                    controller_->ReadFpgaRegister(static_cast<uint8_t>(reg & 0xFF), &value);
  if (ok) *ok = good ? 1 : 0;
  return good ? value : 0;
}

int COrvaneV3U2Base::WriteSrom(uint16_t address, uint8_t value) {
  if (!controller_) return 0;
  return controller_->WriteSromByte(address, value);
}

int COrvaneV3U2Base::ReadSrom(uint16_t address, uint8_t* value) {
  if (!controller_ || !value) return 0;
  return controller_->ReadSromByte(address, value);
}

// The ROM id is the single serial-ROM byte at kRomIdAddress.
int COrvaneV3U2Base::WriteRomId(uint8_t value) { return WriteSrom(kRomIdAddress, value); }
int COrvaneV3U2Base::ReadRomId(uint8_t* value) { return ReadSrom(kRomIdAddress, value); }

}  // namespace orvane::core
