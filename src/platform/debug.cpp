#include "platform/debug.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace orvane::platform {
namespace {

// The variable is read on every call so that a process (or a test) can
// switch output on and off while running; the cost only matters when
// logging is off, and a getenv is small next to the work being logged.
std::string_view DebugSetting() {
  const char* value = std::getenv("ORVANE_DEBUG");
  if (value == nullptr) return {};
  std::string_view v(value);
  if (v == "0") return {};
  return v;
}

void WriteAll(std::string_view text) {
  // One write per message keeps lines of different threads apart.
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace

bool DebugEnabled(std::string_view category) {
  const std::string_view setting = DebugSetting();
  if (setting.empty()) return false;
  if (setting == "1" || setting == "all") return true;
  size_t start = 0;
  while (start <= setting.size()) {
    size_t end = setting.find(',', start);
    if (end == std::string_view::npos) end = setting.size();
    std::string_view item = setting.substr(start, end - start);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    if (item == category || item == "all") return true;
    start = end + 1;
  }
  return false;
}

void OutputDebugString(std::string_view text) {
  if (DebugSetting().empty()) return;
  WriteAll(text);
}

void DebugLog(const char* category, const char* format, ...) {
  if (category == nullptr || format == nullptr || !DebugEnabled(category)) return;
  std::string line = "orvane[";
  line += category;
  line += "]: ";
  const size_t prefix = line.size();

  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  const int needed = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (needed > 0) {
    line.resize(prefix + static_cast<size_t>(needed) + 1);
    std::vsnprintf(line.data() + prefix, static_cast<size_t>(needed) + 1, format, args);
    line.resize(prefix + static_cast<size_t>(needed));
  }
  va_end(args);
  if (line.back() != '\n') line += '\n';
  WriteAll(line);
}

}  // namespace orvane::platform
