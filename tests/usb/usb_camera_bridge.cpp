// The usbdevfs side of an emulated camera: umockdev hands every ioctl on the
// device node to OnIoctl (on umockdev's own thread), which answers it from
// the virtual camera through a device handle of its own.
#include "usb_camera_bridge.h"

#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <umockdev.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>

#include "platform/device_channel.h"

namespace orvane::test {

const platform::Guid kBridgeInterfaceClass{
    0x0B5A11CE, 0x7E57, 0x4B1D, {0x9E, 0x1A, 0x55, 0xB0, 0x0C, 0x42, 0x17, 0x01}};

namespace {

constexpr uint32_t kIoctlControl = 0x220020;
constexpr uint32_t kIoctlPipeReset = 0x22002C;
constexpr uint32_t kIoctlPortReset = 0x220030;
constexpr uint32_t kIoctlDirectPipe = 0x22004B;

// Appends each value's low byte as two lowercase hex digits, so passing vid and then vid >> 8
// writes a 16-bit id low byte first, e.g. 0x2E1A gives "1a2e"; b has room for two digits and the
// terminator.
void Hex(std::string& out, std::initializer_list<int> bytes) {
  char b[4];
  for (int v : bytes) {
    std::snprintf(b, sizeof b, "%02x", v & 0xFF);
    out += b;
  }
}

// Device and configuration descriptors of a SuperSpeed device with one
// interface and its bulk endpoints (each with its companion descriptor).
std::string Descriptors(const UsbDescription& d) {
  std::string hex;
  const int vid = d.vendorId;
  const int pid = d.productId;
  Hex(hex, {18, 1, 0x00, 0x03, 0, 0, 0, 9, vid, vid >> 8, pid, pid >> 8, 0x00, 0x01, 0, 0, 0, 1});
  const int n = static_cast<int>(d.endpoints.size());
  // The total length covers the configuration and interface descriptors plus, for each endpoint,
  // its 7-byte descriptor and 6-byte companion, so one endpoint gives 9 + 9 + 13 = 31.
  const int total = 9 + 9 + n * (7 + 6);
  Hex(hex, {9, 2, total, total >> 8, 1, 1, 0, 0x80, 50});
  // The interface's endpoint count comes from d.endpoints, so it matches the descriptor pairs the
  // loop below writes.
  Hex(hex, {9, 4, 0, 0, n, d.interfaceClass, 0, 0, 0});
  for (uint8_t ep : d.endpoints) {
    Hex(hex, {7, 5, ep, 2, 0x00, 0x04, 0});
    Hex(hex, {6, 0x30, 15, 0, 0, 0});
  }
  return hex;
}

// Places the device on port `port` of root hub `bus`: bus 2, port 1 gives ".../usb2/2-1".
// AddDescribedDevice returns this path and RemoveDevice expects it back.
std::string SysPath(const UsbDescription& d) {
  char p[128];
  std::snprintf(p, sizeof p, "/sys/devices/pci0000:00/0000:00:14.0/usb%u/%u-%u", d.bus, d.bus,
                d.port);
  return p;
}

std::string NodePath(const UsbDescription& d) {
  char p[64];
  // Bus and device numbers are zero-padded to three digits, e.g. "/dev/bus/usb/002/003"; the
  // bridge attaches its ioctl handler at this path.
  std::snprintf(p, sizeof p, "/dev/bus/usb/%03u/%03u", d.bus, d.devnum);
  return p;
}

std::string DeviceText(const UsbDescription& d) {
  char text[1024];
  // The P: line takes the sysfs path with its leading "/sys" cut off by the + 4; the descriptors
  // are appended after the fixed text as one hex string.
  std::snprintf(text, sizeof text,
                "P: %s\n"
                "N: bus/usb/%03u/%03u\n"
                "E: DEVNAME=/dev/bus/usb/%03u/%03u\n"
                "E: DEVTYPE=usb_device\n"
                "E: SUBSYSTEM=usb\n"
                "E: BUSNUM=%03u\n"
                "E: DEVNUM=%03u\n"
                "E: PRODUCT=%x/%x/100\n"
                "A: busnum=%u\n"
                "A: devnum=%u\n"
                "A: devpath=%u\n"
                "A: speed=%u\n"
                "A: bConfigurationValue=1\n"
                "A: idVendor=%04x\n"
                "A: idProduct=%04x\n",
                SysPath(d).c_str() + 4, d.bus, d.devnum, d.bus, d.devnum, d.bus, d.devnum,
                d.vendorId, d.productId, d.bus, d.devnum, d.port, d.speedMbps, d.vendorId,
                d.productId);
  return std::string(text) + "H: descriptors=" + Descriptors(d) + "\n";
}

}  // namespace

// ---- Test bed -------------------------------------------------------------

bool UsbTestbed::Available() {
  const char* preload = std::getenv("LD_PRELOAD");
  // Only the presence of the preload library's name in LD_PRELOAD is checked; an unset variable
  // gives false.
  return preload && std::strstr(preload, "libumockdev-preload") != nullptr;
}

UsbTestbed::UsbTestbed() : testbed_(umockdev_testbed_new()) {}
UsbTestbed::~UsbTestbed() { g_object_unref(testbed_); }

std::string UsbTestbed::AddDescribedDevice(const UsbDescription& d) {
  GError* error = nullptr;
  // On failure the GError, when set, is printed and freed, and the empty string tells the caller
  // nothing was added.
  if (!umockdev_testbed_add_from_string(testbed_, DeviceText(d).c_str(), &error)) {
    std::fprintf(stderr, "umockdev: %s\n", error ? error->message : "?");
    if (error) g_error_free(error);
    return "";
  }
  return SysPath(d);
}

void UsbTestbed::RemoveDevice(const std::string& syspath) {
  // The removal uevent is sent while the device is still in the test bed, before its entries are
  // taken out.
  umockdev_testbed_uevent(testbed_, syspath.c_str(), "remove");
  umockdev_testbed_remove_device(testbed_, syspath.c_str());
}

// ---- Bridge ---------------------------------------------------------------

namespace {

// One URB between submission and reaping.
struct Urb {
  UMockdevIoctlClient* client = nullptr;
  UMockdevIoctlData* urbData = nullptr;  // the client's usbdevfs_urb, kept until reaped
  UMockdevIoctlData* bufData = nullptr;  // its buffer
  // Where the usbdevfs_urb lives in the client's memory: DISCARDURB names a URB by this value and
  // a reap hands it back.
  unsigned long clientAddress = 0;
  std::unique_ptr<platform::Overlapped> ov;  // a pipe read the camera still holds
  // Input block of the pipe read; only byte 13, the endpoint, is ever set, so for control URBs it
  // stays all zero and StatusOf cannot report -EPROTO for them.
  uint8_t header[38] = {};
  // The outcome is held here until Reap copies status and actual into the client's struct.
  bool finished = false;
  int status = 0;
  int actual = 0;

  usbdevfs_urb* urb() const { return reinterpret_cast<usbdevfs_urb*>(urbData->data); }
  ~Urb() {
    ov.reset();  // a read still held is taken back before its buffer goes
    if (bufData) g_object_unref(bufData);
    if (urbData) g_object_unref(urbData);
  }
};

}  // namespace

struct UsbCameraBridge::Impl {
  UsbTestbed& testbed;
  emu::DeviceHost& host;
  emu::VirtualCamera* camera = nullptr;
  UsbDescription description;
  std::string sysPath;
  std::string nodePath;
  UMockdevIoctlBase* handler = nullptr;
  bool attached = false;
  bool plugged = false;

  mutable std::mutex mutex;  // guards everything below
  std::unique_ptr<platform::DeviceHandle> handle;
  std::deque<std::unique_ptr<Urb>> urbs;
  // Bit n stands for interface n, so only interfaces 0 to 31 fit.
  std::map<UMockdevIoctlClient*, unsigned> claims;  // client -> claimed interfaces bitmask
  // Set by Unplug; from then on every request except a reap ends with ENODEV.
  bool gone = false;
  BridgeStats stats;

  Impl(UsbTestbed& t, emu::DeviceHost& h) : testbed(t), host(h) {}

  // Static so they can serve as GObject signal callbacks; the Impl arrives as the user-data
  // pointer registered in the constructor.
  static gboolean OnIoctlThunk(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
    return static_cast<Impl*>(self)->OnIoctl(client);
  }
  static void OnVanishedThunk(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
    static_cast<Impl*>(self)->OnVanished(client);
  }

  static void Complete(UMockdevIoctlClient* client, long result, int err) {
    umockdev_ioctl_client_complete(client, result, err);
  }

  // The value an ioctl's pointer argument points at, `size` bytes.
  static UMockdevIoctlData* Resolve(UMockdevIoctlClient* client, size_t size) {
    return umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client), 0, size, nullptr);
  }

  // An unresolvable argument reads as 0, so such a claim names interface 0 and such a clear-halt
  // names endpoint 0.
  static unsigned ReadUint(UMockdevIoctlClient* client) {
    UMockdevIoctlData* d = Resolve(client, sizeof(unsigned));
    unsigned v = 0;
    if (d) {
      std::memcpy(&v, d->data, sizeof v);
      g_object_unref(d);
    }
    return v;
  }

  gboolean OnIoctl(UMockdevIoctlClient* client) {
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    // The whole request runs under the mutex, so Unplug and Stats on the test's thread never see
    // one half handled.
    std::lock_guard lock(mutex);
    // Reaps are answered before the gone check so URBs ended by Unplug can still be collected with
    // -ESHUTDOWN; both reap forms behave alike and never block.
    if (request == USBDEVFS_REAPURBNDELAY || request == USBDEVFS_REAPURB) {
      Reap(client);
      return TRUE;
    }
    if (gone) {
      Complete(client, -1, ENODEV);
      return TRUE;
    }
    switch (request) {
      case USBDEVFS_GET_CAPABILITIES: {
        UMockdevIoctlData* d = Resolve(client, sizeof(uint32_t));
        const uint32_t caps = USBDEVFS_CAP_BULK_SCATTER_GATHER | USBDEVFS_CAP_NO_PACKET_SIZE_LIM;
        // The word is written into the resolved data before Complete and the reference dropped
        // only after it, the order used for every resolved value here.
        if (d) std::memcpy(d->data, &caps, sizeof caps);
        Complete(client, 0, 0);
        if (d) g_object_unref(d);
        return TRUE;
      }
      case USBDEVFS_CLAIMINTERFACE:
      case USBDEVFS_DISCONNECT_CLAIM:  // claim, first unbinding a kernel driver (there is none)
      case USBDEVFS_RELEASEINTERFACE: {
        const unsigned itf = ReadUint(client);
        // A claim mask has 32 bits; interface 32 or above would shift past it.
        if (itf >= 32) {
          Complete(client, -1, EINVAL);
          return TRUE;
        }
        if (request == USBDEVFS_RELEASEINTERFACE) {
          // Releasing an interface the client never claimed still succeeds, leaving a zero mask
          // entry for it.
          claims[client] &= ~(1u << itf);
          Complete(client, 0, 0);
          return TRUE;
        }
        // usbfs lets one open file hold an interface at a time.
        for (const auto& [other, mask] : claims)
          if (other != client && (mask & (1u << itf))) {
            ++stats.claimsRefused;
            Complete(client, -1, EBUSY);
            return TRUE;
          }
        // A client claiming an interface it already holds succeeds again with its mask unchanged.
        claims[client] |= 1u << itf;
        Complete(client, 0, 0);
        return TRUE;
      }
      case USBDEVFS_SUBMITURB:
        Submit(client);
        return TRUE;
      case USBDEVFS_DISCARDURB:
        Discard(client);
        return TRUE;
      case USBDEVFS_CLEAR_HALT: {
        // Only the low byte of the argument is kept as the endpoint address handed to the pipe
        // reset.
        uint8_t endpoint = static_cast<uint8_t>(ReadUint(client));
        uint32_t bytes = 0;
        ++stats.clearHalts;
        const uint32_t e = handle->IoControl(kIoctlPipeReset, &endpoint, 1, nullptr, 0, &bytes);
        Complete(client, e == 0 ? 0 : -1, e == 0 ? 0 : EPIPE);
        return TRUE;
      }
      case USBDEVFS_RESET: {
        uint32_t bytes = 0;
        ++stats.resets;
        const uint32_t e = handle->IoControl(kIoctlPortReset, nullptr, 0, nullptr, 0, &bytes);
        Complete(client, e == 0 ? 0 : -1, e == 0 ? 0 : EIO);
        return TRUE;
      }
      // These succeed without reaching the camera.
      case USBDEVFS_SETINTERFACE:
      case USBDEVFS_SETCONFIGURATION:
      case USBDEVFS_RESETEP:
        Complete(client, 0, 0);
        return TRUE;
      case USBDEVFS_GETDRIVER:
        Complete(client, -1, ENODATA);  // no kernel driver bound
        return TRUE;
      default:
        std::fprintf(stderr, "usb bridge: unhandled ioctl 0x%lx\n", request);
        Complete(client, -1, ENOTTY);
        return TRUE;
    }
  }

  void Submit(UMockdevIoctlClient* client) {
    // Every accepted URB, finished at once or not, is queued and submission itself reports
    // success; its outcome reaches the client only through a reap.
    auto u = std::make_unique<Urb>();
    u->client = client;
    u->urbData = Resolve(client, sizeof(usbdevfs_urb));
    if (!u->urbData) {
      Complete(client, -1, EFAULT);
      return;
    }
    u->clientAddress = u->urbData->client_addr;
    usbdevfs_urb* urb = u->urb();
    if (urb->buffer_length > 0) {
      // The buffer is the memory the URB's buffer pointer names, buffer_length bytes long; a zero
      // length leaves bufData null, which fails a control URB's outcome and gets a bulk URB
      // EINVAL.
      u->bufData = umockdev_ioctl_data_resolve(u->urbData, offsetof(usbdevfs_urb, buffer),
                                               static_cast<size_t>(urb->buffer_length), nullptr);
      if (!u->bufData) {
        Complete(client, -1, EFAULT);
        return;
      }
    }
    urb->status = 0;
    urb->actual_length = 0;
    if (urb->type == USBDEVFS_URB_TYPE_CONTROL) {
      ++stats.controlSubmitted;
      RunControl(*u);
    } else if (urb->type == USBDEVFS_URB_TYPE_BULK && (urb->endpoint & 0x80) && u->bufData) {
      ++stats.bulkSubmitted;
      u->header[13] = urb->endpoint;
      u->ov = std::make_unique<platform::Overlapped>();
      const uint32_t e =
          handle->IoControlAsync(kIoctlDirectPipe, u->header, sizeof u->header, u->bufData->data,
                                 u->bufData->data_len, u->ov.get());
      // A read the camera answers at once is finished now, with no Overlapped left to poll.
      if (e != platform::kErrorIoPending) {
        u->ov.reset();
        Finish(*u, e, 0);
      }
    } else {
      // The refused URB is destroyed here, releasing its resolved data, and never queued.
      Complete(client, -1, EINVAL);
      return;
    }
    urbs.push_back(std::move(u));
    Complete(client, 0, 0);
  }

  // A control URB: the 8-byte setup packet, then the data stage.
  void RunControl(Urb& u) {
    const uint8_t* setup = u.bufData ? u.bufData->data : nullptr;
    if (!setup || u.bufData->data_len < 8) {
      Finish(u, platform::kErrorInvalidParameter, 0);
      return;
    }
    // wLength is little-endian in bytes 6 and 7: bytes 0x10 0x00 give 16.
    const uint16_t wLength = static_cast<uint16_t>(setup[6] | setup[7] << 8);
    const bool in = (setup[0] & 0x80) != 0;
    const uint32_t length = std::min<uint32_t>(wLength, 64);
    // Only vendor requests reach the camera's controller; anything else stalls.
    if ((setup[0] & 0x60) != 0x40 || wLength > 64 ||
        static_cast<uint32_t>(u.bufData->data_len) < 8 + length) {
      // Non-vendor requests, e.g. a standard one with type bits 0x00, and buffers shorter than the
      // setup packet plus data finish with a failure that StatusOf turns into -EPIPE.
      Finish(u, platform::kErrorGenFailure, 0);
      return;
    }
    uint8_t block[102] = {};
    std::memcpy(block, setup, 6);
    block[6] = setup[6];
    block[7] = setup[7];
    block[8] = 3;  // seconds
    block[30] = 38;
    block[34] = 64;
    // OUT data follows the setup packet in the URB buffer and is sent; IN data comes back at the
    // same block position and is copied in after the setup packet, so a 16-byte IN request reports
    // actual 16.
    if (!in) std::memcpy(block + 38, setup + 8, length);
    uint32_t bytes = 0;
    const uint32_t e =
        handle->IoControl(kIoctlControl, block, sizeof block, block, sizeof block, &bytes);
    if (e == 0 && in) std::memcpy(u.bufData->data + 8, block + 38, length);
    Finish(u, e, e == 0 ? length : 0);
  }

  // Gives the negative errno a usbfs URB status carries; a failure from RunControl, for instance,
  // reaches libusb as -EPIPE.
  static int StatusOf(uint32_t error, const uint8_t* header) {
    switch (error) {
      case platform::kErrorSuccess:
        // A non-zero status word of the camera reads as a protocol error.
        return header && (header[14] | header[15] | header[18] | header[19]) ? -EPROTO : 0;
      case platform::kErrorOperationAborted:
        return -ENOENT;
      case platform::kErrorDeviceNotConnected:
        return -ESHUTDOWN;
      default:
        return -EPIPE;
    }
  }

  void Finish(Urb& u, uint32_t error, uint32_t actual) {
    u.finished = true;
    u.status = StatusOf(error, u.header);
    u.actual = static_cast<int>(actual);
  }

  // Takes the outcome of pipe reads the camera has answered.
  void Collect() {
    // Only unfinished URBs with a read still held are polled; reads still incomplete stay queued
    // for a later reap.
    for (auto& u : urbs) {
      if (u->finished || !u->ov) continue;
      uint32_t bytes = 0;
      const uint32_t e = handle->GetOverlappedResult(u->ov.get(), &bytes, false);
      if (e == platform::kErrorIoIncomplete) continue;
      u->ov.reset();
      Finish(*u, e, bytes);
    }
  }

  void Reap(UMockdevIoctlClient* client) {
    // Reads the camera has answered since the last request are taken in first, so this reap can
    // return them.
    Collect();
    // The deque is in submission order, so the client gets its oldest finished URB and other
    // clients' URBs stay.
    auto it = std::find_if(urbs.begin(), urbs.end(),
                           [&](const auto& u) { return u->client == client && u->finished; });
    if (it == urbs.end()) {
      Complete(client, -1, gone ? ENODEV : EAGAIN);
      return;
    }
    std::unique_ptr<Urb> u = std::move(*it);
    urbs.erase(it);
    // The outcome goes into the client's usbdevfs_urb, still held by urbData since submission.
    u->urb()->status = u->status;
    u->urb()->actual_length = u->actual;
    UMockdevIoctlData* slot = Resolve(client, sizeof(void*));
    if (!slot) {
      Complete(client, -1, EFAULT);
      return;
    }
    // The argument points at a pointer; storing urbData there writes the URB's client address,
    // which libusb maps back to its transfer.
    umockdev_ioctl_data_set_ptr(slot, 0, u->urbData);
    Complete(client, 0, 0);
    // The Urb is destroyed on return, dropping its data references after Complete.
    g_object_unref(slot);
  }

  void Discard(UMockdevIoctlClient* client) {
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    unsigned long address = 0;
    // DISCARDURB passes the URB's address as the argument value itself, so its bytes are read
    // directly rather than resolved.
    if (arg && arg->data_len >= static_cast<int>(sizeof address))
      std::memcpy(&address, arg->data, sizeof address);
    // Collecting first lets a read that already ended keep its real outcome; a finished URB fails
    // the match and the discard gets EINVAL.
    Collect();
    for (auto& u : urbs) {
      if (u->client != client || u->clientAddress != address || u->finished) continue;
      if (u->ov) {
        ++stats.bulkDiscarded;
        u->ov.reset();  // the camera hands the read back
      }
      // The discarded URB stays queued with -ENOENT until the client reaps it.
      u->finished = true;
      u->status = -ENOENT;
      Complete(client, 0, 0);
      return;
    }
    Complete(client, -1, EINVAL);
  }

  void OnVanished(UMockdevIoctlClient* client) {
    std::lock_guard lock(mutex);
    // The vanished client's claims go so others can claim its interfaces, and its URBs are
    // destroyed, taking back any read still held.
    claims.erase(client);
    std::erase_if(urbs, [client](const auto& u) { return u->client == client; });
  }
};

UsbCameraBridge::UsbCameraBridge(UsbTestbed& testbed, emu::DeviceHost& host,
                                 emu::CameraConfig config, const UsbDescription& description)
    : impl_(std::make_unique<Impl>(testbed, host)) {
  Impl& m = *impl_;
  m.description = description;
  // The descriptors carry the camera's own ids, overriding those in `description`.
  m.description.vendorId = config.vendorId;
  m.description.productId = config.productId;
  config.interfaceClass = kBridgeInterfaceClass;
  m.camera = host.Attach(config);
  // Each early return leaves plugged false, so ok() reports the failure; the handler is attached
  // only once the device handle is open, so OnIoctl always finds one.
  if (!m.camera) return;
  m.handle = platform::DeviceHandle::Open(m.camera->DevicePath(), true);
  if (!m.handle) return;
  m.nodePath = NodePath(m.description);
  m.handler = umockdev_ioctl_base_new();
  // &m is the user data the thunks cast back; Impl sits behind impl_, so its address stays fixed.
  g_signal_connect(m.handler, "handle-ioctl", G_CALLBACK(&Impl::OnIoctlThunk), &m);
  g_signal_connect(m.handler, "client-vanished", G_CALLBACK(&Impl::OnVanishedThunk), &m);
  GError* error = nullptr;
  if (!umockdev_testbed_attach_ioctl(testbed.get(), m.nodePath.c_str(), m.handler, &error)) {
    std::fprintf(stderr, "umockdev: %s\n", error ? error->message : "?");
    if (error) g_error_free(error);
    return;
  }
  m.attached = true;
  m.sysPath = testbed.AddDescribedDevice(m.description);
  // An empty sysfs path means the device was not added, and ok() stays false.
  m.plugged = !m.sysPath.empty();
}

UsbCameraBridge::~UsbCameraBridge() {
  Impl& m = *impl_;
  // The device leaves the bus, the handler is detached so no further ioctl arrives, URBs and any
  // held reads go before the device handle closes, and the camera is detached last.
  if (m.plugged) Unplug();
  if (m.attached) umockdev_testbed_detach_ioctl(m.testbed.get(), m.nodePath.c_str(), nullptr);
  {
    std::lock_guard lock(m.mutex);
    m.urbs.clear();
    m.handle.reset();
  }
  if (m.handler) g_object_unref(m.handler);
  if (m.camera) m.host.Detach(*m.camera);
}

bool UsbCameraBridge::ok() const { return impl_->plugged; }
emu::VirtualCamera& UsbCameraBridge::camera() const { return *impl_->camera; }
const std::string& UsbCameraBridge::syspath() const { return impl_->sysPath; }

void UsbCameraBridge::Unplug() {
  Impl& m = *impl_;
  {
    std::lock_guard lock(m.mutex);
    // A second Unplug, or one after a failed construction, does nothing.
    if (!m.plugged) return;
    m.plugged = false;
    m.gone = true;
    // usbfs gives every URB in flight back with -ESHUTDOWN on disconnect.
    for (auto& u : m.urbs) {
      if (u->finished) continue;
      u->ov.reset();
      u->finished = true;
      u->status = -ESHUTDOWN;
      u->actual = 0;
    }
  }
  // Runs outside the lock, after every pending URB has been ended.
  m.testbed.RemoveDevice(m.sysPath);
}

BridgeStats UsbCameraBridge::Stats() const {
  std::lock_guard lock(impl_->mutex);
  // A copy taken under the lock, consistent at one instant.
  return impl_->stats;
}

}  // namespace orvane::test
