// Interface class GUIDs, the device directory and the enumeration of the
// devices published in it.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "platform/device_channel.h"

namespace orvane::platform {

namespace {

// Returns the digit's value from 0 to 15, taking either letter case, and -1 for any other
// character, which the callers treat as a parse failure.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Parses exactly `digits` hex digits at text[pos].
std::optional<uint64_t> ParseHex(std::string_view text, size_t pos, size_t digits) {
  // A field that would run past the end of the text fails here instead of reading out of range.
  if (pos + digits > text.size()) return std::nullopt;
  uint64_t v = 0;
  for (size_t i = 0; i < digits; ++i) {
    const int d = HexDigit(text[pos + i]);
    if (d < 0) return std::nullopt;
    // Each digit shifts the value one nibble left, so "1A" gives 0x1 and then 0x1A, which is 26.
    v = v << 4 | static_cast<uint64_t>(d);
  }
  return v;
}

std::string FormatGuid(const Guid& g, bool upper) {
  char buf[64];
  // The braced form is 38 characters plus the terminator, so 64 bytes always hold it.
  std::snprintf(buf, sizeof buf,
                upper ? "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}"
                      : "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}",
                g.data1, g.data2, g.data3, g.data4[0], g.data4[1], g.data4[2], g.data4[3],
                g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
  return buf;
}

}  // namespace

// ToString writes upper case and SocketName writes lower case; Parse accepts both because HexDigit
// does.
std::string Guid::ToString() const { return FormatGuid(*this, true); }

std::optional<Guid> Guid::Parse(std::string_view text) {
  // Accepts the braced 38-character form or the bare 36-character form, and both then meet the
  // same dash checks.
  if (text.size() == 38) {
    if (text.front() != '{' || text.back() != '}') return std::nullopt;
    text = text.substr(1, 36);
  }
  if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-')
    return std::nullopt;
  Guid g;
  const auto d1 = ParseHex(text, 0, 8);
  const auto d2 = ParseHex(text, 9, 4);
  const auto d3 = ParseHex(text, 14, 4);
  if (!d1 || !d2 || !d3) return std::nullopt;
  g.data1 = static_cast<uint32_t>(*d1);
  g.data2 = static_cast<uint16_t>(*d2);
  g.data3 = static_cast<uint16_t>(*d3);
  // The first two data4 bytes sit before the dash at 23, and the remaining six follow from 24 in
  // steps of two characters.
  static constexpr size_t kBytePos[8] = {19, 21, 24, 26, 28, 30, 32, 34};
  for (size_t i = 0; i < 8; ++i) {
    const auto b = ParseHex(text, kBytePos[i], 2);
    if (!b) return std::nullopt;
    g.data4[i] = static_cast<uint8_t>(*b);
  }
  return g;
}

std::string DeviceDirectory() {
  // The directory is chosen in this order: ORVANE_USB_DIR when it is set and non-empty, then the
  // runtime directory, then a per-uid directory under /tmp. Enumeration and the notification
  // watcher both call this, so they look at the same place.
  if (const char* dir = std::getenv("ORVANE_USB_DIR"); dir && *dir) return dir;
  if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run)
    return std::string(run) + "/orvane-usb";
  return "/tmp/orvane-usb-" + std::to_string(getuid());
}

namespace channel_wire {

std::string SocketName(uint16_t vendorId, uint16_t productId, int port,
                       const Guid& interfaceClass) {
  char buf[64];
  // "usb#vid_" puts the vendor digits at character 12 of the full path
  // (after the 4-character prefix) and "&pid_" the product digits at 21.
  std::snprintf(buf, sizeof buf, "usb#vid_%04x&pid_%04x#vport%02d#", vendorId, productId, port);
  return std::string(buf) + FormatGuid(interfaceClass, false);
}

std::optional<SocketIdentity> ParseSocketName(std::string_view name) {
  // The prefix is optional, so both bare directory entry names and full paths parse.
  if (name.substr(0, kPathPrefix.size()) == kPathPrefix) name.remove_prefix(kPathPrefix.size());
  // usb#vid_XXXX&pid_XXXX#vportNN#{guid}
  if (name.substr(0, 8) != "usb#vid_" || name.size() < 28 || name.substr(12, 5) != "&pid_" ||
      name.substr(21, 6) != "#vport")
    return std::nullopt;
  // The name holds "usb#vid_" in characters 0 to 7, the vendor in 8 to 11, "&pid_" in 12 to 16,
  // the product in 17 to 20, "#vport" in 21 to 26 and the port digits from 27.
  const auto vid = ParseHex(name, 8, 4);
  const auto pid = ParseHex(name, 17, 4);
  if (!vid || !pid) return std::nullopt;
  const size_t hash = name.find('#', 27);
  // The port must have one to four digits, so it is at most 9999 and fits in an int.
  if (hash == std::string_view::npos || hash == 27 || hash - 27 > 4) return std::nullopt;
  int port = 0;
  for (size_t i = 27; i < hash; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(name[i]))) return std::nullopt;
    port = port * 10 + (name[i] - '0');
  }
  // The rest must be exactly one GUID, because Parse rejects any other length.
  const auto guid = Guid::Parse(name.substr(hash + 1));
  if (!guid) return std::nullopt;
  SocketIdentity id;
  id.vendorId = static_cast<uint16_t>(*vid);
  id.productId = static_cast<uint16_t>(*pid);
  id.port = port;
  id.interfaceClass = *guid;
  return id;
}

}  // namespace channel_wire

std::vector<std::string> EnumerateDeviceInterfaces(const Guid& interfaceClass) {
  struct Found {
    int port;
    std::string name;
  };
  std::vector<Found> found;
  const std::string dir = DeviceDirectory();
  // When the directory cannot be opened, the loop never runs and only local devices are returned.
  DIR* d = opendir(dir.c_str());
  while (d) {
    const dirent* e = readdir(d);
    if (!e) break;
    const auto id = channel_wire::ParseSocketName(e->d_name);
    if (!id || !(id->interfaceClass == interfaceClass)) continue;
    struct stat st {};
    if (stat((dir + "/" + e->d_name).c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
    // A socket nobody listens on is what a killed host left behind, not a
    // camera.
    if (!channel_wire::IsListening(dir, e->d_name)) continue;
    found.push_back({id->port, e->d_name});
  }
  // The handle is closed only when opendir succeeded.
  if (d) closedir(d);
  // Port order: ports are handed out in plug-in order, so the first camera
  // plugged in is listed first.
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    // Ties on port are broken by name, so the order does not depend on the order readdir returns
    // entries in.
    return a.port != b.port ? a.port < b.port : a.name < b.name;
  });
  std::vector<std::string> paths;
  // The prefix is added so the result is a full device path, which ParseSocketName can still read
  // back.
  for (const auto& f : found) paths.push_back(std::string(channel_wire::kPathPrefix) + f.name);
  // Real cameras on the USB bus after the virtual ones.
  for (auto& p : EnumerateLocalDevices(interfaceClass)) paths.push_back(std::move(p));
  return paths;
}

}  // namespace orvane::platform
