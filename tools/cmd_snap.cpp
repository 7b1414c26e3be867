// snap: one frame from the camera into an image file.
#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <string>

#include "commands.h"

namespace orvane::cli {

namespace {

// Maps a --format name, and the file extensions that imply it, to the SDK's format code.
struct ImageFormat {
  const char* name;
  const char* extensions;  // space-separated, with the dot
  int code;
};

// jpeg-medium and jpeg-low list no extensions, so only --format reaches them; ".jpg" and ".jpeg"
// pick the high-quality code.
constexpr std::array<ImageFormat, 7> kFormats{{
    {"bmp", ".bmp", ORVANE_FORMAT_BMP},
    {"raw", ".raw", ORVANE_FORMAT_RAW},
    {"jpeg", ".jpg .jpeg", ORVANE_FORMAT_JPEG_HIGH},
    {"jpeg-medium", "", ORVANE_FORMAT_JPEG_MEDIUM},
    {"jpeg-low", "", ORVANE_FORMAT_JPEG_LOW},
    {"png", ".png", ORVANE_FORMAT_PNG},
    {"tiff", ".tif .tiff", ORVANE_FORMAT_TIFF},
}};

const ImageFormat* FormatByName(const std::string& name) {
  for (const auto& f : kFormats)
    if (name == f.name) return &f;
  return nullptr;
}

// Takes the text from the last dot only if that dot comes after the last slash, so "out.d/frame"
// gives nullptr rather than ".d/frame"; the lowercasing makes "Photo.JPG" find jpeg.
const ImageFormat* FormatByExtension(const std::string& path) {
  const auto dot = path.find_last_of('.');
  const auto slash = path.find_last_of('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return nullptr;
  std::string ext = path.substr(dot);
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const auto& f : kFormats) {
    // Padding both the list and the extension with spaces matches whole entries only: ".tif" is
    // found in " .tif .tiff " but ".ti" is not.
    const std::string list = std::string(" ") + f.extensions + " ";
    if (list.find(" " + ext + " ") != std::string::npos) return &f;
  }
  return nullptr;
}

}  // namespace

int CmdSnap(const GlobalOptions& globals, const Args& args) {
  const std::string& file = args.operands[0];
  // An explicit --format wins over the extension, so "shot.png --format raw" writes raw data.
  const ImageFormat* format =
      args.Has("format") ? FormatByName(args.Get("format")) : FormatByExtension(file);
  if (format == nullptr)
    return UsageError(args.Has("format") ? "unknown format '" + args.Get("format") + "'"
                                         : "cannot tell the format of '" + file +
                                               "' from its extension; use --format");

  int rc = kExitOk;
  const auto session = Session::Open(globals, true, &rc);
  if (!session) return rc;
  // Capture options are applied before the frame is taken so that it uses them.
  if ((rc = ApplyCaptureOptions(*session, args)) != kExitOk) return rc;

  const OrvaneHandle h = session->handle();
  // No buffer of our own: the frame stays in the session for Orvane_SaveImage.
  if (!Orvane_SnapShot(h, nullptr, 0, 0)) return session->Report("Orvane_SnapShot");
  // Cleared so that an errno left by earlier calls is not blamed for a save failure that set none.
  errno = 0;
  if (!Orvane_SaveImage(h, file.c_str(), format->code)) {
    // The SDK leaves the cause of a file failure in errno.
    if (const auto failure = FileFailure(file, errno)) return Failure(*failure);
    return session->Report("Orvane_SaveImage");
  }
  std::printf("saved %d x %d, %d-bit %s to %s\n", Orvane_Width(h), Orvane_Height(h),
              Orvane_GetColorMode(h), format->name, file.c_str());
  return kExitOk;
}

}  // namespace orvane::cli
