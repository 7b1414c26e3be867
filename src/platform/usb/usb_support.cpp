// Family membership, device paths and the translation of libusb outcomes.
#include "platform/usb/usb_support.h"

#include <libusb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "platform/debug.h"

#ifndef ORVANE_USB_VENDOR_FILTER
#define ORVANE_USB_VENDOR_FILTER ""
#endif

namespace orvane::platform::usb {

namespace {

// Product ids of the family's cameras (each has a sensor driver in the SDK).
constexpr uint16_t kFamilyProducts[] = {
    0x3020, 0x3030, 0x3040, 0x3042, 0x3050, 0x3090, 0x30B0, 0x30C0, 0x30F0, 0x3100,
    0x3110, 0x3120, 0x3130, 0x3140, 0x3150, 0x3170, 0x3180, 0x3190, 0x31A0, 0x31B0,
    0x31B4, 0x31C0, 0x31C4, 0x31D0, 0x31E0, 0x31F0, 0x3200, 0x3210, 0x3220, 0x3260,
    0x3270, 0x3280, 0x3290, 0x32A0, 0x32B0, 0x32C0, 0x32D0, 0x32E0, 0x32F0, 0x3300};

// Twelve characters long, so the vendor digits start at index 12, "&pid_" at 16, the product
// digits at 21, "#bus" at 25 and the bus digits at 29; ParseUsbPath relies on these fixed offsets.
constexpr std::string_view kPrefix = "\\\\?\\usb#vid_";

// Accepts upper- and lower-case hex letters; -1 marks any other character so that callers can
// reject the text.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Needs all four characters to exist and be hex, so "2e1" or "2e1g" give nothing; "2E1A" gives
// 0x2E1A.
std::optional<uint16_t> Hex4(std::string_view text, size_t at) {
  if (at + 4 > text.size()) return std::nullopt;
  unsigned v = 0;
  for (size_t i = 0; i < 4; ++i) {
    const int d = HexDigit(text[at + i]);
    if (d < 0) return std::nullopt;
    v = v << 4 | static_cast<unsigned>(d);
  }
  return static_cast<uint16_t>(v);
}

// Decimal number of 1 to 3 digits below 256 at text[*at], advancing *at.
std::optional<uint8_t> SmallNumber(std::string_view text, size_t* at) {
  unsigned v = 0;
  size_t digits = 0;
  // Stops after three digits, so "1234" yields 123 and leaves *at on the '4'; the caller's
  // following check then rejects the path.
  while (*at < text.size() && text[*at] >= '0' && text[*at] <= '9' && digits < 3) {
    v = v * 10 + static_cast<unsigned>(text[*at] - '0');
    ++*at;
    ++digits;
  }
  // Three digits can reach 999, so values such as "300" are refused here.
  if (digits == 0 || v > 255) return std::nullopt;
  return static_cast<uint8_t>(v);
}

}  // namespace

// Linear search over the 40 ids, which are not required to be sorted.
bool IsFamilyProduct(uint16_t productId) {
  return std::find(std::begin(kFamilyProducts), std::end(kFamilyProducts), productId) !=
         std::end(kFamilyProducts);
}

// The environment text wins when it parses. Otherwise it is logged and the build default is tried.
// If neither parses, the result is no filter, which means any vendor.
std::optional<uint16_t> VendorFilterFrom(const char* env, std::string_view buildDefault) {
  auto parse = [](std::string_view text, std::optional<uint16_t>* out) {
    // Both spellings mean no filter and count as a successful parse, so they are not logged as
    // invalid.
    if (text == "any" || text.empty()) {
      *out = std::nullopt;
      return true;
    }
    // The size > 2 test leaves a bare "0x" intact, and the length check below then rejects it.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
      text.remove_prefix(2);
    // Exactly four digits are required: "0x2e1a" and "2E1A" both give 0x2E1A, while "2e1a5" fails.
    if (text.size() != 4) return false;
    const auto v = Hex4(text, 0);
    if (!v) return false;
    *out = *v;
    return true;
  };
  std::optional<uint16_t> filter;
  if (env && parse(env, &filter)) return filter;
  // Reached only when the variable is set but did not parse.
  if (env) DebugLog("platform", "ORVANE_USB_VENDOR=\"%s\" is not a vendor id; ignored", env);
  if (parse(buildDefault, &filter)) return filter;
  return std::nullopt;
}

std::optional<uint16_t> VendorFilter() {
  return VendorFilterFrom(std::getenv("ORVANE_USB_VENDOR"), ORVANE_USB_VENDOR_FILTER);
}

std::string FormatUsbPath(const UsbLocation& where) {
  char head[64];
  std::snprintf(head, sizeof head, "\\\\?\\usb#vid_%04x&pid_%04x#bus%03u-port", where.vendorId,
                where.productId, static_cast<unsigned>(where.bus));
  std::string path = head;
  for (size_t i = 0; i < where.ports.size(); ++i) {
    if (i) path += '.';
    path += std::to_string(where.ports[i]);
  }
  const Guid& g = kFamilyInterfaceClass;
  char guid[48];
  std::snprintf(guid, sizeof guid, "#{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", g.data1,
                g.data2, g.data3, g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4],
                g.data4[5], g.data4[6], g.data4[7]);
  return path + guid;
}

// The prefix test goes first, so substr is only called at offsets inside a path of at least 30
// characters.
std::optional<UsbLocation> ParseUsbPath(std::string_view path, Guid* interfaceClass) {
  // \\?\usb#vid_XXXX&pid_XXXX#busBBB-portP[.P...]#{guid}
  if (path.substr(0, kPrefix.size()) != kPrefix || path.size() < 30 ||
      path.substr(16, 5) != "&pid_" || path.substr(25, 4) != "#bus")
    return std::nullopt;
  UsbLocation where;
  const auto vid = Hex4(path, 12);
  const auto pid = Hex4(path, 21);
  if (!vid || !pid) return std::nullopt;
  where.vendorId = *vid;
  where.productId = *pid;
  size_t at = 29;
  const auto bus = SmallNumber(path, &at);
  // The bus digits must be followed directly by "-port", so "bus001x" fails.
  if (!bus || path.substr(at, 5) != "-port") return std::nullopt;
  where.bus = *bus;
  at += 5;
  for (;;) {
    const auto port = SmallNumber(path, &at);
    // Each port is 1 to 3 digits below 256. An eighth port makes the whole path invalid.
    if (!port || where.ports.size() >= 7) return std::nullopt;
    where.ports.push_back(*port);
    // A dot must be followed by another number, so a trailing "port2." fails on the next pass.
    if (at < path.size() && path[at] == '.') {
      ++at;
      continue;
    }
    break;
  }
  // A '#' must follow the last port before the GUID text.
  if (at >= path.size() || path[at] != '#') return std::nullopt;
  const auto guid = Guid::Parse(path.substr(at + 1));
  if (!guid) return std::nullopt;
  // The caller's GUID is written only when the whole path parsed.
  if (interfaceClass) *interfaceClass = *guid;
  return where;
}

uint32_t ErrorFromLibusb(int libusbError) {
  switch (libusbError) {
    case LIBUSB_SUCCESS:
      return kErrorSuccess;
    case LIBUSB_ERROR_INVALID_PARAM:
      return kErrorInvalidParameter;
    case LIBUSB_ERROR_ACCESS:
      return kErrorAccessDenied;
    case LIBUSB_ERROR_NO_DEVICE:
      return kErrorDeviceNotConnected;
    case LIBUSB_ERROR_NOT_FOUND:
      return kErrorFileNotFound;
    case LIBUSB_ERROR_BUSY:
      return kErrorSharingViolation;
    case LIBUSB_ERROR_TIMEOUT:
      return kErrorSemTimeout;
    case LIBUSB_ERROR_INTERRUPTED:
      return kErrorOperationAborted;
    case LIBUSB_ERROR_NO_MEM:
      return 8;  // not enough memory
    case LIBUSB_ERROR_NOT_SUPPORTED:
      return 50;  // request not supported
    // Every other code, including any positive value, becomes the general failure.
    default:      // I/O error, stall, overflow, other
      return kErrorGenFailure;
  }
}

uint32_t ErrorFromTransferStatus(int transferStatus) {
  switch (transferStatus) {
    case LIBUSB_TRANSFER_COMPLETED:
      return kErrorSuccess;
    case LIBUSB_TRANSFER_TIMED_OUT:
      return kErrorSemTimeout;
    case LIBUSB_TRANSFER_CANCELLED:
      return kErrorOperationAborted;
    case LIBUSB_TRANSFER_NO_DEVICE:
      return kErrorDeviceNotConnected;
    default:  // error, stall, overflow
      return kErrorGenFailure;
  }
}

uint32_t SpeedCode(int libusbSpeed) {
  switch (libusbSpeed) {
    case LIBUSB_SPEED_LOW:
      return 1;
    case LIBUSB_SPEED_FULL:
      return 2;
    case LIBUSB_SPEED_HIGH:
      return 3;
    case LIBUSB_SPEED_SUPER:
    case LIBUSB_SPEED_SUPER_PLUS:  // still a SuperSpeed link to the camera
      return 4;
    default:
      // Unknown or unreported speeds give 0.
      return 0;
  }
}

}  // namespace orvane::platform::usb
