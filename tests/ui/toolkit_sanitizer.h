// Sanitizer settings for tests that run the GTK toolkit, in the test process
// and in tool processes it starts.
//
// GTK, GLib, fontconfig and the X libraries keep process-lifetime caches
// that the leak checker reports, and, not being built for ThreadSanitizer,
// look racy to it from inside their own code.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

namespace orvane::test {

inline constexpr char kToolkitLibraries[][20] = {
    "libgtk-3.so", "libgdk-3.so", "libglib-2.0.so", "libgobject-2.0.so", "libgio-2.0.so",
    "libfontconfig.so", "libpango",  "libcairo.so",    "libX11.so",        "libgdk_pixbuf",
    "libatk",        "libharfbuzz", "libdbus",        "libepoxy",         "libpixman"};

// Suppression lines of the given kinds ("leak", or "race,deadlock") for
// every toolkit library.
inline std::string ToolkitSuppressions(const std::string& kinds) {
  std::string text;
  size_t start = 0;
  while (start <= kinds.size()) {
    const size_t end = std::min(kinds.find(',', start), kinds.size());
    for (const char* lib : kToolkitLibraries)
      text += kinds.substr(start, end - start) + ":" + lib + "\n";
    start = end + 1;
  }
  return text;
}

// LSAN_OPTIONS and TSAN_OPTIONS for a child process that opens toolkit
// windows: the caller's own options plus suppression files in `dir`.
inline std::map<std::string, std::string> ToolkitSanitizerEnv(const std::string& dir) {
  std::map<std::string, std::string> env;
  const struct {
    const char* variable;
    const char* kind;
    const char* file;
  } rows[] = {{"LSAN_OPTIONS", "leak", "/toolkit-leaks.supp"},
              {"TSAN_OPTIONS", "race,deadlock", "/toolkit-races.supp"}};
  for (const auto& row : rows) {
    const std::string path = dir + row.file;
    std::ofstream(path) << ToolkitSuppressions(row.kind);
    const char* own = std::getenv(row.variable);
    env[row.variable] = (own ? std::string(own) + ":" : std::string()) + "suppressions=" + path;
  }
  return env;
}

}  // namespace orvane::test
