// Mask files: the four flat-field references of a session (black and white
// at 8 and 16 bits, 320 x 256 each) in one 491560-byte file with the magic
// "KESTRO MASK1000", and the capture of a reference from the current raw
// frame (Orvane_UpdateMaskData below the session).
//
// File layout (32-bit little-endian integers): 16-byte magic (text and one
// zero byte), width 320, height 256, the four block sizes 81920, 81920,
// 163840, 163840, then the blocks black8, white8, black16, white16, each
// memory row 0 first, 16-bit samples little-endian.
//
// Locks: the session passes its locks; they are recursive, so the caller may
// already hold them. Load and save hold `maskLock` while they touch the
// references; the update holds `frameLock` and inside it `maskLock` (the
// session's order), so an update never overlaps a conversion nor a load.
// Defect maps are rebuilt through the callback while `maskLock` is held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/sync.h"
#include "storage/image_view.h"

namespace orvane::storage {

inline constexpr char kMaskMagic[] = "KESTRO MASK1000";
inline constexpr int kMaskWidth = 320;
inline constexpr int kMaskHeight = 256;
inline constexpr std::size_t kMaskHeaderBytes = 40;
inline constexpr std::size_t kMaskFileBytes = 491560;

// Error codes as the session records them.
inline constexpr int kMaskOk = 0;
inline constexpr int kMaskErrorRefused = 12;  // update refused (which, raw too small)
inline constexpr int kMaskErrorFile = 14;     // cannot open/read/write, wrong header, short file

// One writable reference image (the session's CDibImage pixels).
struct MaskPlane {
  uint8_t* bits = nullptr;  // memory row 0
  int width = 0;
  int height = 0;
  int stride = 0;  // bytes per row
  std::size_t SizeBytes() const { return static_cast<std::size_t>(height) * static_cast<std::size_t>(stride); }
};

struct MaskReferences {
  MaskPlane black8, white8, black16, white16;
};

// Which defect map to rebuild after a reference changed.
enum class MaskId { Black8, White8, Black16, White16 };
using RebuildDefectMap = std::function<void(MaskId)>;

// Reads `path` into the references. Every block must be read whole and every
// header value must match; otherwise returns kMaskErrorFile and leaves the
// references unchanged. On success rebuilds all four maps and returns kMaskOk.
int LoadMaskFile(const std::string& path, MaskReferences& refs, platform::CriticalSection& maskLock,
                 const RebuildDefectMap& rebuild);

// Writes the references to `path` through a temporary file renamed over the
// target, so a failed save never destroys an existing mask file. Returns
// kMaskOk or kMaskErrorFile (cannot create, write, flush or rename).
int SaveMaskFile(const std::string& path, const MaskReferences& refs,
                 platform::CriticalSection& maskLock);

// Copies the raw image of the colour mode (8 or 16 bits) into the black
// (which 0) or white (which 1) reference of its depth. A raw image that is
// neither 320 wide nor 256 high copies nothing and succeeds; one that is
// either but holds fewer bytes than the reference, or any other `which`,
// returns kMaskErrorRefused. On success the map addressed by the raw depth
// and `which` (0 black, else white) is rebuilt and kMaskOk returned.
int UpdateMaskData(const ImageView& raw, int which, MaskReferences& refs,
                   platform::CriticalSection& frameLock, platform::CriticalSection& maskLock,
                   const RebuildDefectMap& rebuild);

}  // namespace orvane::storage
