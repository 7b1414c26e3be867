// The device channel: how the SDK reaches a camera's USB driver.
//
// Attached cameras publish device interfaces under an interface class GUID.
// Each is reached through a device handle on which I/O-control requests are
// issued, synchronously or overlapped (completion signalled through an event,
// waited with a time-out, cancellable). Whatever answers behind the channel,
// a virtual camera host or a real driver backend, is invisible from here.
//
// Errors are Windows-style codes (0 success), because the transport above
// this layer is written in those terms.
#pragma once

#include <orvane/platform.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/local_device.h"
#include "platform/sync.h"

namespace orvane::platform {

// Error codes a request or open can end with.
inline constexpr uint32_t kErrorSuccess = 0;
inline constexpr uint32_t kErrorFileNotFound = 2;      // no such device
inline constexpr uint32_t kErrorAccessDenied = 5;
inline constexpr uint32_t kErrorInvalidHandle = 6;
inline constexpr uint32_t kErrorGenFailure = 31;       // the device refused the request
inline constexpr uint32_t kErrorSharingViolation = 32; // another process holds the camera
inline constexpr uint32_t kErrorInvalidParameter = 87;
inline constexpr uint32_t kErrorSemTimeout = 121;
inline constexpr uint32_t kErrorOperationAborted = 995; // cancelled or pipe aborted
inline constexpr uint32_t kErrorIoIncomplete = 996;     // overlapped request still running
inline constexpr uint32_t kErrorIoPending = 997;        // overlapped request accepted, runs on
inline constexpr uint32_t kErrorDeviceNotConnected = 1167; // the device was unplugged

struct Guid {
  uint32_t data1 = 0;
  uint16_t data2 = 0;
  uint16_t data3 = 0;
  std::array<uint8_t, 8> data4{};

  // "{6D3A1F20-4C8B-4E71-9A52-0B7C3E914D68}" (upper-case hex digits).
  std::string ToString() const;
  // Accepts the form above, with or without braces, any case.
  static std::optional<Guid> Parse(std::string_view text);
  bool operator==(const Guid&) const = default;
};

// The directory the device interfaces live in: $ORVANE_USB_DIR, else
// $XDG_RUNTIME_DIR/orvane-usb, else /tmp/orvane-usb-<uid>.
std::string DeviceDirectory();

// Device-interface paths of the attached devices that publish
// `interfaceClass`, in enumeration order, in the form
// "\\?\usb#vid_XXXX&pid_XXXX#<instance>#{guid}" (lower-case hex digits of
// the vendor id at character 12 and of the product id at character 21;
// <instance> names the port, so a replug elsewhere gives another path).
std::vector<std::string> EnumerateDeviceInterfaces(const Guid& interfaceClass);

class DeviceHandle;

// How long a cancelled request is waited for before it is completed here
// with kErrorOperationAborted (the host is told to drop it; whatever it sends
// for it later is thrown away, never written into the caller's buffers).
inline constexpr uint32_t kCancelGraceMs = 1000;
// Longest wait of GetOverlappedResult with `wait` true; the request is then
// cancelled as above, so the call returns within this plus kCancelGraceMs
// (twice that when the host also stops reading).
inline constexpr uint32_t kOverlappedWaitLimitMs = 30000;

// Completion block of one overlapped request. Owns an auto-reset event that
// is signalled when the request completes. Must outlive the request: a
// request still pending when its block is destroyed is cancelled and waited
// for first (at most kCancelGraceMs).
class Overlapped {
 public:
  Overlapped();
  ~Overlapped();
  Overlapped(const Overlapped&) = delete;
  Overlapped& operator=(const Overlapped&) = delete;

  Event& event();

  // The issuing thread will wait for the request's outcome through
  // DeviceHandle::WaitOverlapped or GetOverlappedResult: it then reads the
  // answer itself, which spares a switch to the link's reader thread. A
  // request whose issuer waits on the event instead still completes, a
  // little later. Set before the request is started.
  void SetIssuerWaits(bool waits);
  // Where a request answered in this process (a USB camera) reports.
  LocalRequestSlot& local() { return local_; }

 private:
  friend class DeviceHandle;
  struct State;
  std::unique_ptr<State> state_;
  LocalRequestSlot local_;  // destroyed first: a request still running there is waited for
};

class DeviceHandle {
 public:
  // Opens a device-interface path. nullptr on failure with *error set:
  // kErrorFileNotFound when no such device is attached,
  // kErrorSharingViolation when another process holds the camera.
  // `overlapped` only records how the handle was opened; both kinds accept
  // synchronous and overlapped requests. A handle is a logical one on the
  // process's connection to the device: while the process holds the camera
  // an open costs no round trip to the host.
  static std::unique_ptr<DeviceHandle> Open(const std::string& path, bool overlapped,
                                            uint32_t* error = nullptr);

  // Cancels whatever is still pending and waits until it is handed back
  // (bounded as CancelIo).
  ~DeviceHandle();
  DeviceHandle(const DeviceHandle&) = delete;
  DeviceHandle& operator=(const DeviceHandle&) = delete;

  bool overlapped() const;

  // Synchronous request. Returns an error code (0 success) and the number of
  // output bytes in *bytes. A control transfer the host has not answered
  // within its header's time-out (plus a second), any other request within
  // 5 s (pipe transfers 30 s), is cancelled and fails with kErrorSemTimeout. The device may rewrite
  // the input bytes (a direct transfer's header receives its status words); `in` and `out` may be
  // the same buffer.
  uint32_t IoControl(uint32_t code, void* in, uint32_t inLength, void* out, uint32_t outLength,
                     uint32_t* bytes);

  // Overlapped request. Returns 0 when it completed at once, kErrorIoPending
  // when it runs on (ov's event is signalled when it completes), any other
  // code when it was refused. `in`, `out` and `ov` must stay valid until the
  // request has completed.
  uint32_t IoControlAsync(uint32_t code, void* in, uint32_t inLength, void* out,
                          uint32_t outLength, Overlapped* ov);

  // Outcome of an overlapped request: its error code and byte count, or
  // kErrorIoIncomplete when it is still running and `wait` is false. With
  // `wait` true it blocks until the request completes, at most
  // kOverlappedWaitLimitMs; a request still running then is cancelled and
  // ends with kErrorOperationAborted.
  uint32_t GetOverlappedResult(Overlapped* ov, uint32_t* bytes, bool wait);

  // Waits up to `timeoutMs` for an overlapped request to complete; true when
  // it has (its outcome is then read with GetOverlappedResult). Like a wait
  // on its event, but the waiting thread reads the answer itself.
  bool WaitOverlapped(Overlapped* ov, uint32_t timeoutMs);

  // Cancels this handle's pending requests (they complete with
  // kErrorOperationAborted) and returns once each has been handed back. A
  // host that does not hand one back within kCancelGraceMs has it completed
  // here instead, so this returns within about kCancelGraceMs (twice that
  // when the host has stopped reading altogether).
  void CancelIo();

 private:
  struct State;
  explicit DeviceHandle(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Registration of a window for device arrival and removal notices of one
// interface class: ORVANE_WM_DEVICECHANGE with wParam ORVANE_DBT_DEVICEARRIVAL
// or ORVANE_DBT_DEVICEREMOVECOMPLETE and lParam 0. Unregisters when destroyed.
class DeviceNotification {
 public:
  // nullptr when the window is not a live window or watching fails.
  static std::unique_ptr<DeviceNotification> Register(OrvaneHwnd window, const Guid& interfaceClass);
  ~DeviceNotification();
  DeviceNotification(const DeviceNotification&) = delete;
  DeviceNotification& operator=(const DeviceNotification&) = delete;

 private:
  struct State;
  explicit DeviceNotification(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The wire format between the channel client and a device host, shared by
// this client and the virtual camera host. Every message is a fixed 48-byte
// header followed by `inLength` bytes and, in answers, `outLength` bytes, on
// a Unix stream socket (so payload size never meets a datagram limit).
//
// A process keeps one connection per device and multiplexes its logical
// handles over it: opening a handle costs a host round trip only when the
// process does not hold the camera yet. Large outputs travel through a
// shared-memory segment the client passes once per connection: the request
// names a slot of it, the host writes the output there and the answer only
// says so.
namespace channel_wire {

enum MessageKind : uint32_t {
  kRequest = 1,       // client -> host: code, handle, input bytes, output capacity, slot
  kCancel = 2,        // client -> host: hand back request `id` of `handle` (id 0: all of it)
  kAnswer = 4,        // host -> client: `code` error, `bytes` count, input echo, output bytes
  kShare = 5,         // client -> host: the payload segment's descriptor; `slot` = its size
  kHold = 6,          // client -> host: may this process hold the camera? kAnswer with the verdict
  kRevoke = 7,        // host -> client: give the camera up if no handle is open
  kRevokeAnswer = 8,  // client -> host: `code` 0 given up, kErrorSharingViolation still in use
  kHandles = 9,       // client -> host: `code` 1 first handle opened, 0 last handle closed
};

enum MessageFlags : uint32_t {
  kNoSlot = 0,
  // Request: the output may be written to the segment slot at `slot`.
  // Answer: it was; `outLength` bytes are there and none follow inline.
  kOutputInSegment = 1,
};

struct MessageHeader {
  uint32_t kind = 0;
  uint32_t code = 0;       // request: I/O-control code; answer: error code
  uint64_t id = 0;         // request id chosen by the client (never 0)
  uint32_t handle = 0;     // logical handle of the request (cancel: whose requests)
  uint32_t flags = 0;      // MessageFlags
  uint32_t inLength = 0;   // bytes following the header (request input, or answer input echo)
  uint32_t outLength = 0;  // request: output capacity; answer: output bytes
  uint32_t bytes = 0;      // answer: the byte count the request reports
  uint32_t reserved = 0;
  uint64_t slot = 0;  // offset of the output slot in the segment (kOutputInSegment)
};
static_assert(sizeof(MessageHeader) == 48);

// Largest input or output a message may carry (a 64 MiB buffered transfer
// plus its header).
inline constexpr uint32_t kMaxPayload = 0x4000000u + 38u;
// The shared segment: room for two of the largest transfers and then some;
// pages cost memory only once they are written.
inline constexpr uint64_t kSegmentSize = 136ull << 20;
// Outputs at least this large go through the segment.
inline constexpr uint32_t kSegmentThreshold = 4096;

// Prefix of device-interface paths.
inline constexpr std::string_view kPathPrefix = "\\\\?\\";

// The socket file name of a device (the device-interface path without its
// prefix): "usb#vid_2e1a&pid_3170#vport03#{6d3a1f20-...}". '#' and '{' are
// fine in file names; the GUID is written in lower case, as device paths are.
std::string SocketName(uint16_t vendorId, uint16_t productId, int port, const Guid& interfaceClass);

struct SocketIdentity {
  uint16_t vendorId = 0;
  uint16_t productId = 0;
  int port = 0;
  Guid interfaceClass;
};
// Parses a socket file name or a device-interface path.
std::optional<SocketIdentity> ParseSocketName(std::string_view name);

// Socket helpers shared by the client and the host. Both work for device
// directories whose paths are longer than a socket address can hold.
// Connects a stream socket to `name` in `dir`; -1 with errno on failure.
int ConnectSocket(const std::string& dir, const std::string& name);
// Creates, binds and listens a stream socket at `name` in `dir`; -1 on failure.
int ListenSocket(const std::string& dir, const std::string& name);
// Whole-buffer send and receive; false when the peer went away.
bool SendAll(int fd, const void* data, size_t size);
// Sends `h` with a descriptor attached; false when the peer went away.
bool SendWithDescriptor(int fd, const MessageHeader& h, int passFd);
// Receives one message header; a descriptor that came with it is stored in
// *passedFd (-1 when none; the caller owns it).
bool RecvHeader(int fd, MessageHeader* h, int* passedFd);
// True when something listens on the socket `name` in `dir`: a socket file
// whose host is gone (nobody accepts) is no device.
bool IsListening(const std::string& dir, const std::string& name);
bool RecvAll(int fd, void* data, size_t size);
// Reads and drops `size` bytes.
bool Discard(int fd, size_t size);

}  // namespace channel_wire

}  // namespace orvane::platform
