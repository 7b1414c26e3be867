// Debug output. Silent unless the ORVANE_DEBUG environment variable is set:
// "1" or "all" enables every category, otherwise a comma-separated list of
// categories (session, usb-control, usb-stream, core, sensor, imaging,
// storage, platform, emu).
#pragma once

#include <string_view>

namespace orvane::platform {

// Writes `text` as it is to standard error when debug output is enabled.
void OutputDebugString(std::string_view text);

// True when output of `category` is enabled.
bool DebugEnabled(std::string_view category);

// printf-style message of one category, written as "orvane[category]: ...\n".
void DebugLog(const char* category, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace orvane::platform
