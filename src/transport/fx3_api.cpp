#include "transport/fx3_api.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string_view>
#include <vector>

#include "platform/debug.h"
#include "platform/shared_memory.h"

namespace orvane::transport {
namespace {

constexpr char kLog[] = "usb-control";

// "ここには入ってこないはず" and CR LF in code page 932: the table claims an
// entry is free that still holds a camera, which append-only filling never
// allows.
constexpr unsigned char kOccupiedSlotMessage[] = {
    0x82, 0xB1, 0x82, 0xB1, 0x82, 0xC9, 0x82, 0xCD, 0x93, 0xFC, 0x82, 0xC1, 0x82,
    0xC4, 0x82, 0xB1, 0x82, 0xC8, 0x82, 0xA2, 0x82, 0xCD, 0x82, 0xB8, 0x0D, 0x0A};

// The interface detail record holds a 4-byte size field before the path.
constexpr size_t kDetailBufferSize = 1000;
constexpr size_t kDetailHeaderSize = 4;
constexpr size_t kVendorDigitsAt = 12;
constexpr size_t kProductDigitsAt = 21;

struct NameRow {
  uint16_t productId;
  const char* name;
};
constexpr NameRow kDeviceNames[] = {
    {0x3020, "Orvane-VA1A-USB3-T2_%02d"},  {0x3030, "Orvane-VA1B-USB3-T2_%02d"},
    {0x3040, "Orvane-VA1C-USB3-T2_%02d"},  {0x3042, "Orvane-VA1D-USB3-T2_%02d"},
    {0x3050, "Orvane-VA2A-USB3-T2_%02d"},  {0x3090, "Orvane-VM3A2-USB3-T2_%02d"},
    {0x30B0, "Orvane-VM3B2-USB3-T2_%02d"}, {0x30C0, "Orvane-VM3C2-USB3-T2_%02d"},
    {0x30F0, "Orvane-VA3A-USB3-T2_%02d"},  {0x3100, "Orvane-VA3B-USB3-T2_%02d"},
    {0x3110, "Orvane-VA4A-USB3-T2_%02d"},  {0x3120, "Orvane-VA4B-USB3-T2_%02d"},
    {0x3130, "Vexcnv-VX1_%02d"},           {0x3140, "Orvane-VK8A-USB3-T2_%02d"},
};

// The process copy of the table, shared by every CFx3Api of this process.
struct ProcessTable {
  std::mutex mutex;
  SharedDeviceTable table{};
  bool warnedUnshared = false;
};

ProcessTable& Process() {
  static ProcessTable process;
  return process;
}

void ResetTable(SharedDeviceTable& t) {
  for (DeviceEntry& e : t.entries) e = DeviceEntry{};
  t.entryCount = 0;
}

// Lower-case or upper-case hexadecimal digits, exactly four of them.
bool ParseHex4(std::string_view path, size_t at, uint16_t* value) {
  if (path.size() < at + 4) return false;
  unsigned v = 0;
  for (size_t i = 0; i < 4; ++i) {
    const char c = path[at + i];
    unsigned d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return false;
    v = v * 16 + d;
  }
  *value = static_cast<uint16_t>(v);
  return true;
}

bool InTable(int tableIndex) { return tableIndex >= 0 && tableIndex < kMaxDevices; }

// Clears the entries whose device the driver no longer lists (unplugged, or
// replugged elsewhere under another path), so that a camera that comes back
// finds a place and an instance number again. The entries that stay keep
// their index and instance; the count ends after the last entry in use.
void PruneGoneEntries(SharedDeviceTable& t, const std::vector<std::string>& present) {
  for (int i = 0; i < t.entryCount; ++i) {
    DeviceEntry& e = t.entries[i];
    if (e.productId == 0) continue;
    bool listed = false;
    for (const std::string& path : present) {
      if (path == e.devicePath) {
        listed = true;
        break;
      }
    }
    if (!listed) {
      platform::DebugLog(kLog, "table entry %d: %04x:%04x instance %d is gone", i, e.vendorId,
                         e.productId, e.instance);
      e = DeviceEntry{};
    }
  }
  while (t.entryCount > 0 && t.entries[t.entryCount - 1].productId == 0) --t.entryCount;
}

// The smallest instance number no entry of this model holds.
int LowestFreeInstance(const SharedDeviceTable& t, uint16_t vendorId, uint16_t productId) {
  for (int instance = 0;; ++instance) {
    bool taken = false;
    for (const DeviceEntry& e : t.entries) {
      if (e.productId != 0 && e.vendorId == vendorId && e.productId == productId &&
          e.instance == instance)
        taken = true;
    }
    if (!taken) return instance;
  }
}

// Holds the process lock and, when the segment is shared, the named lock,
// for one read-modify-write of the table.
class TableTransaction {
 public:
  explicit TableTransaction(platform::NamedLock* named)
      : process_(Process().mutex), named_(named) {
    if (named_) named_->lock();
  }
  ~TableTransaction() {
    if (named_) named_->unlock();
  }
  TableTransaction(const TableTransaction&) = delete;
  TableTransaction& operator=(const TableTransaction&) = delete;

 private:
  std::lock_guard<std::mutex> process_;
  platform::NamedLock* named_;
};

}  // namespace

const char* DeviceNameTemplate(uint16_t productId) {
  for (const NameRow& row : kDeviceNames) {
    if (row.productId == productId) return row.name;
  }
  return nullptr;
}

CFx3Api::CFx3Api() {
  auto lock = std::make_unique<platform::NamedLock>(kSharedLockName);
  if (lock->valid()) segmentLock_ = std::move(lock);
  TableTransaction tx(segmentLock_.get());
  SharedDeviceTable& t = Process().table;
  bool created = false;
  segment_ = platform::SharedMemory::OpenOrCreate(kSharedSegmentName, sizeof(SharedDeviceTable),
                                                  &created);
  if (segment_ && segment_->size() < sizeof(SharedDeviceTable)) segment_.reset();
  if (segment_) {
    // A segment that had to be created means no user is alive anywhere: its
    // zeroes (user count 0) reset the table below, whatever this process
    // last saw.
    LoadFromSegmentLocked();
  } else if (!Process().warnedUnshared) {
    Process().warnedUnshared = true;
    platform::OutputDebugString(
        "orvane: device table segment unavailable, the device list is private to this process\r\n");
  }
  if (t.userCount <= 0) {
    t.userCount = 0;
    ResetTable(t);
  }
  guid_ = platform::Guid{};
  lastError_ = 0;
  ++t.userCount;
  StoreToSegmentLocked();
}

CFx3Api::~CFx3Api() {
  {
    TableTransaction tx(segmentLock_.get());
    LoadFromSegmentLocked();
    SharedDeviceTable& t = Process().table;
    if (t.userCount > 0) --t.userCount;
    StoreToSegmentLocked();
  }
  segment_.reset();
}

void CFx3Api::LoadFromSegmentLocked() {
  if (!segment_) return;
  SharedDeviceTable& t = Process().table;
  std::memcpy(&t, segment_->data(), sizeof(SharedDeviceTable));
  // Never trust a count another process may have damaged.
  if (t.entryCount < 0) t.entryCount = 0;
  if (t.entryCount > kMaxDevices) t.entryCount = kMaxDevices;
  for (DeviceEntry& e : t.entries) e.devicePath[kDevicePathSize - 1] = '\0';
}

void CFx3Api::StoreToSegmentLocked() {
  if (!segment_) return;
  std::memcpy(segment_->data(), &Process().table, sizeof(SharedDeviceTable));
}

int CFx3Api::ScanDevices() {
  // The one detail buffer of the scan: a size field and the path.
  std::vector<char> detail(kDetailBufferSize);
  const std::vector<std::string> paths = platform::EnumerateDeviceInterfaces(guid_);

  TableTransaction tx(segmentLock_.get());
  // Start from what every process has stored so far, so that two processes
  // scanning one after the other do not drop each other's cameras.
  LoadFromSegmentLocked();
  SharedDeviceTable& t = Process().table;
  PruneGoneEntries(t, paths);
  const size_t members = paths.size() < kMaxDevices ? paths.size() : kMaxDevices;
  for (size_t member = 0; member < members; ++member) {
    const std::string& path = paths[member];
    // A path the table cannot hold whole is skipped, never truncated.
    if (path.size() >= kDevicePathSize || path.size() + 1 > kDetailBufferSize - kDetailHeaderSize)
      continue;
    std::memset(detail.data(), 0, kDetailHeaderSize + path.size() + 1);
    std::memcpy(detail.data() + kDetailHeaderSize, path.c_str(), path.size() + 1);
    const char* devicePath = detail.data() + kDetailHeaderSize;

    // Only a camera this process could open right now is taken.
    {
      DeviceHandlePtr probe = platform::DeviceHandle::Open(devicePath, true);
      if (!probe) continue;
    }
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    if (!ParseHex4(path, kVendorDigitsAt, &vendorId) ||
        !ParseHex4(path, kProductDigitsAt, &productId))
      continue;

    bool known = false;
    for (const DeviceEntry& e : t.entries) {
      if (e.vendorId == vendorId && e.productId == productId &&
          std::strcmp(e.devicePath, devicePath) == 0)
        known = true;
    }
    if (known) continue;
    // A place a vanished camera left is taken first, so that the cameras
    // that stay keep their places; otherwise the entry after the last one.
    int index = 0;
    while (index < t.entryCount && t.entries[index].productId != 0) ++index;
    if (index >= kMaxDevices) continue;
    DeviceEntry& slot = t.entries[index];
    if (index == t.entryCount && slot.productId != 0) {
      platform::OutputDebugString(std::string_view(
          reinterpret_cast<const char*>(kOccupiedSlotMessage), sizeof(kOccupiedSlotMessage)));
    }
    const int instance = LowestFreeInstance(t, vendorId, productId);
    slot = DeviceEntry{};
    slot.vendorId = vendorId;
    slot.productId = productId;
    slot.instance = instance;
    std::memcpy(slot.devicePath, devicePath, path.size() + 1);
    if (index == t.entryCount) ++t.entryCount;
    platform::DebugLog(kLog, "table entry %d: %04x:%04x instance %d", index, vendorId, productId,
                       instance);
  }
  StoreToSegmentLocked();
  return t.entryCount;
}

int CFx3Api::OpenDeviceHandle(int tableIndex, int overlapped, DeviceHandlePtr* holder) {
  if (!holder) return 0;
  holder->reset();
  if (!InTable(tableIndex)) return 0;
  std::string path;
  {
    std::lock_guard<std::mutex> lock(Process().mutex);
    const SharedDeviceTable& t = Process().table;
    if (tableIndex >= t.entryCount) return 0;
    path = t.entries[tableIndex].devicePath;
  }
  *holder = platform::DeviceHandle::Open(path, overlapped != 0);
  return *holder ? 1 : 0;
}

int CFx3Api::ProbeDevice(int tableIndex) {
  if (tableIndex >= GetEntryCount()) return 0;
  DeviceHandlePtr handle;
  if (!OpenDeviceHandle(tableIndex, 0, &handle)) return 0;
  CloseDeviceHandle(&handle);
  return 1;
}

int CFx3Api::CloseDeviceHandle(DeviceHandlePtr* holder) {
  if (!holder || !*holder) return 0;
  holder->reset();
  return 1;
}

int CFx3Api::EnumDevices(uint32_t productId) {
  const int count = ScanDevices();
  if (productId == 0) return count;
  int found = 0;
  for (int i = 0; i < count && i < kMaxDevices; ++i) {
    if (static_cast<uint32_t>(GetEntryProductId(i)) == productId && ProbeDevice(i)) ++found;
  }
  return found;
}

int CFx3Api::IsInstancePresent(int productId, int instance) {
  if (productId == -1) return 0;
  for (int i = 0; i < kMaxDevices; ++i) {
    const DeviceEntry e = GetEntry(i);
    if (e.productId != 0 && e.productId == productId && e.instance == instance &&
        ProbeDevice(i))
      return 1;
  }
  return 0;
}

int CFx3Api::GetDeviceName(int tableIndex, char* buffer, size_t size) {
  if (!buffer || size == 0 || !ProbeDevice(tableIndex)) return 0;
  const DeviceEntry e = GetEntry(tableIndex);
  const char* pattern = DeviceNameTemplate(e.productId);
  if (!pattern) return 0;
  const int n = std::snprintf(buffer, size, pattern, e.instance);
  // A name cut short would name another camera.
  if (n < 0 || static_cast<size_t>(n) >= size) {
    buffer[0] = '\0';
    return 0;
  }
  return 1;
}

int CFx3Api::GetEntryVendorId(int tableIndex) const {
  return InTable(tableIndex) ? GetEntry(tableIndex).vendorId : 0;
}

int CFx3Api::GetEntryProductId(int tableIndex) const {
  return InTable(tableIndex) ? GetEntry(tableIndex).productId : 0;
}

int CFx3Api::GetEntryInstance(int tableIndex) const {
  return InTable(tableIndex) ? GetEntry(tableIndex).instance : -1;
}

int CFx3Api::GetEntryCount() const {
  std::lock_guard<std::mutex> lock(Process().mutex);
  return Process().table.entryCount;
}

DeviceEntry CFx3Api::GetEntry(int tableIndex) const {
  if (!InTable(tableIndex)) return DeviceEntry{};
  std::lock_guard<std::mutex> lock(Process().mutex);
  return Process().table.entries[tableIndex];
}

// ---- Requests ---------------------------------------------------------------

uint32_t CFx3Api::Transact(platform::DeviceHandle* handle, uint32_t code, void* in,
                           uint32_t inLength, void* out, uint32_t outLength, uint32_t* bytes) {
  return handle->IoControl(code, in, inLength, out, outLength, bytes);
}

int CFx3Api::SendControlRequest(platform::DeviceHandle* handle, ControlBlock* block,
                                uint32_t* bytes) {
  if (!handle || !block) return 0;
  uint32_t count = 0;
  const uint32_t error = Transact(handle, kIoctlControlTransfer, block, kControlBlockSize, block,
                                  kControlBlockSize, &count);
  if (bytes) *bytes = count;
  if (error != platform::kErrorSuccess) {
    platform::DebugLog(kLog, "control request 0x%02x refused: %u", block->header.request, error);
    return 0;
  }
  return 1;
}

std::unique_ptr<DirectTransfer> CFx3Api::StartDirectTransfer(platform::DeviceHandle* handle,
                                                             uint8_t endpoint, void* data,
                                                             uint32_t n) {
  if (!handle) return nullptr;
  auto transfer = std::make_unique<DirectTransfer>();
  transfer->header.endpoint = endpoint;
  transfer->overlapped.SetIssuerWaits(true);  // WaitDirectTransfer follows
  transfer->startError = handle->IoControlAsync(kIoctlDirectTransfer, &transfer->header,
                                                kTransferHeaderSize, data, n,
                                                &transfer->overlapped);
  // Recorded for every start, so that a code left over from an earlier
  // transfer never decides how this one is waited for.
  lastError_ = transfer->startError;
  return transfer;
}

int CFx3Api::WaitDirectTransfer(platform::DeviceHandle* handle, DirectTransfer* transfer,
                                uint32_t timeoutMs) {
  if (!handle || !transfer) return 0;
  if (transfer->startError == platform::kErrorSuccess) return 1;
  if (transfer->startError != platform::kErrorIoPending) return 0;
  return handle->WaitOverlapped(&transfer->overlapped, timeoutMs) ? 1 : 0;
}

int CFx3Api::FinishDirectTransfer(platform::DeviceHandle* handle, DirectTransfer* transfer,
                                  uint32_t* bytes) {
  if (!handle || !transfer) return 0;
  uint32_t count = 0;
  const uint32_t error = handle->GetOverlappedResult(&transfer->overlapped, &count, false);
  if (bytes) *bytes = count;
  if (error != platform::kErrorSuccess) return 0;
  return transfer->header.status == 0 && transfer->header.usbStatus == 0 ? 1 : 0;
}

int CFx3Api::SendResetPipe(platform::DeviceHandle* handle, uint8_t endpoint) {
  if (!handle) return 0;
  uint32_t count = 0;
  return Transact(handle, kIoctlResetPipe, &endpoint, 1, nullptr, 0, &count) ==
                 platform::kErrorSuccess
             ? 1
             : 0;
}

int CFx3Api::SendResetPort(platform::DeviceHandle* handle) {
  if (!handle) return 0;
  uint32_t count = 0;
  return Transact(handle, kIoctlResetPort, nullptr, 0, nullptr, 0, &count) ==
                 platform::kErrorSuccess
             ? 1
             : 0;
}

int CFx3Api::SendAbortPipe(platform::DeviceHandle* handle, uint8_t endpoint) {
  if (!handle) return 0;
  // The pipe named is the one the pending transfer addressed: aborting the
  // image pipe would never release a read on the second in-pipe. Waited for
  // until the driver has answered: what it aborted is handed back before
  // this returns.
  uint32_t count = 0;
  return Transact(handle, kIoctlAbortPipe, &endpoint, 1, nullptr, 0, &count) ==
                 platform::kErrorSuccess
             ? 1
             : 0;
}

int CFx3Api::SendSpeedQuery(platform::DeviceHandle* handle, uint32_t* speedCode) {
  if (!handle || !speedCode) return 0;
  uint32_t in = 0;
  uint32_t out = 0;
  uint32_t count = 0;
  if (Transact(handle, kIoctlGetSpeed, &in, sizeof in, &out, sizeof out, &count) !=
          platform::kErrorSuccess ||
      count < sizeof out)
    return 0;
  *speedCode = out;
  return 1;
}

}  // namespace orvane::transport
