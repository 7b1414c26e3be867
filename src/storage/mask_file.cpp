/*
 * Moves four reference planes, black and white at 8 and 16 bits, between memory and a fixed-size
 * mask file. The file holds a magic value, then width, height and the four block sizes as
 * little-endian 32-bit fields from offset 16. The blocks follow in the order black8, white8,
 * black16, white16. Plane bytes are copied only while maskLock is held. UpdateMaskData takes
 * frameLock before maskLock. After planes change, the rebuild callback is called for each affected
 * plane.
 */
#include "storage/mask_file.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/atomic_file.h"
#include "storage/config_file.h"
#include "storage/file_util.h"

namespace orvane::storage {
namespace {

// Bytes in one 8-bit plane of the mask size; a 16-bit plane takes twice as many.
constexpr std::size_t kBlock8 = static_cast<std::size_t>(kMaskWidth) * kMaskHeight;
constexpr std::size_t kBlock16 = kBlock8 * 2;
// The header and the four blocks fill the file exactly.
static_assert(kMaskHeaderBytes + 2 * kBlock8 + 2 * kBlock16 == kMaskFileBytes);

// Requires exactly the expected byte count, so a plane of another size or stride is refused.
bool PlaneHolds(const MaskPlane& plane, std::size_t bytes) {
  return plane.bits != nullptr && plane.SizeBytes() == bytes;
}

bool ReferencesMatchFile(const MaskReferences& refs) {
  return PlaneHolds(refs.black8, kBlock8) && PlaneHolds(refs.white8, kBlock8) &&
         PlaneHolds(refs.black16, kBlock16) && PlaneHolds(refs.white16, kBlock16);
}

}  // namespace

int LoadMaskFile(const std::string& path, MaskReferences& refs, platform::CriticalSection& maskLock,
                 const RebuildDefectMap& rebuild) {
  // Checked before anything is read, so the copies below can use each plane's own size.
  if (!ReferencesMatchFile(refs)) return kMaskErrorFile;
  // The whole file is read and checked before a reference changes, so a
  // damaged or short file leaves the session's references as they were.
  ClearFileError();
  FileBlob blob;
  // A mask file has one size; anything larger is not one and is not read.
  if (blob.Load(path, kMaskFileBytes) == nullptr) return kMaskErrorFile;
  // Load accepts any size up to kMaskFileBytes, so a shorter file is refused here, with EINVAL as
  // the cause.
  if (blob.size() < kMaskFileBytes) {
    NoteFileError(EINVAL);
    return kMaskErrorFile;
  }
  const uint8_t* p = blob.begin();
  if (std::memcmp(p, kMaskMagic, sizeof(kMaskMagic)) != 0) return kMaskErrorFile;
  // Six fields at offsets 16, 20, ..., 36 must equal the built-in dimensions and block sizes.
  const std::array<uint32_t, 6> expected = {kMaskWidth, kMaskHeight, kBlock8, kBlock8, kBlock16, kBlock16};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (GetLe32(p + 16 + 4 * i) != expected[i]) return kMaskErrorFile;
  }
  // The lock is taken only after the whole file has passed its checks.
  std::lock_guard<platform::CriticalSection> lock(maskLock);
  const uint8_t* block = p + kMaskHeaderBytes;
  // Planes are filled in file order, each advancing the block pointer by its own size.
  for (MaskPlane* plane : {&refs.black8, &refs.white8, &refs.black16, &refs.white16}) {
    std::memcpy(plane->bits, block, plane->SizeBytes());
    block += plane->SizeBytes();
  }
  // All four rebuilds run while maskLock is still held.
  if (rebuild) {
    for (MaskId id : {MaskId::Black8, MaskId::White8, MaskId::Black16, MaskId::White16}) rebuild(id);
  }
  return kMaskOk;
}

int SaveMaskFile(const std::string& path, const MaskReferences& refs, platform::CriticalSection& maskLock) {
  ClearFileError();
  if (!ReferencesMatchFile(refs) || refs.black8.width != kMaskWidth || refs.black8.height != kMaskHeight) {
    return kMaskErrorFile;
  }
  // The file image is assembled in memory. Only the plane copies run under the lock, not the disk
  // write.
  std::vector<uint8_t> image(kMaskFileBytes);
  uint8_t* p = image.data();
  std::memcpy(p, kMaskMagic, sizeof(kMaskMagic));
  PutLe32(p + 16, static_cast<uint32_t>(refs.black8.width));
  PutLe32(p + 20, static_cast<uint32_t>(refs.black8.height));
  {
    std::lock_guard<platform::CriticalSection> lock(maskLock);
    uint8_t* block = p + kMaskHeaderBytes;
    // The four block sizes go to offsets 24, 28, 32 and 36, in the same order as the blocks.
    int field = 24;
    for (const MaskPlane* plane : {&refs.black8, &refs.white8, &refs.black16, &refs.white16}) {
      PutLe32(p + field, static_cast<uint32_t>(plane->SizeBytes()));
      field += 4;
      std::memcpy(block, plane->bits, plane->SizeBytes());
      block += plane->SizeBytes();
    }
  }
  // Written beside the target and renamed over it: a failed save leaves the
  // previous file whole.
  platform::AtomicFile out;
  if (!out.Open(path) || !WriteAll(out.stream(), image.data(), image.size()) || !out.Commit()) {
    // A failure that the AtomicFile did not record, such as a short write, takes its cause from
    // errno.
    if (out.error() == 0) out.Fail(errno);
    NoteFileError(out.error());
    return kMaskErrorFile;
  }
  return kMaskOk;
}

int UpdateMaskData(const ImageView& raw, int which, MaskReferences& refs, platform::CriticalSection& frameLock,
                   platform::CriticalSection& maskLock, const RebuildDefectMap& rebuild) {
  // frameLock is always taken before maskLock.
  std::lock_guard<platform::CriticalSection> frame(frameLock);
  std::lock_guard<platform::CriticalSection> mask(maskLock);
  // A 16-bit frame selects the 16-bit planes; any other depth selects the 8-bit planes.
  const bool deep = raw.bitsPerPixel == 16;
  if (raw.width == kMaskWidth || raw.height == kMaskHeight) {
    // which 0 selects the black plane and 1 the white plane.
    if (which != 0 && which != 1) return kMaskErrorRefused;
    MaskPlane& target = deep ? (which == 0 ? refs.black16 : refs.white16) : (which == 0 ? refs.black8 : refs.white8);
    if (raw.bits == nullptr || target.bits == nullptr || raw.SizeBytes() < target.SizeBytes()) {
      return kMaskErrorRefused;
    }
    // Copies the target plane's byte count from the start of the frame, stride included.
    std::memcpy(target.bits, raw.bits, target.SizeBytes());
  }
  if (rebuild) {
    rebuild(deep ? (which == 0 ? MaskId::Black16 : MaskId::White16) : (which == 0 ? MaskId::Black8 : MaskId::White8));
  }
  return kMaskOk;
}

}  // namespace orvane::storage
