// Conversion between the locale's multibyte encoding (the "ANSI code page")
// and wide strings. Conversions report failure instead of truncating or
// substituting characters.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvane::platform {

std::optional<std::string> WideToMultiByte(std::wstring_view text);
std::optional<std::wstring> MultiByteToWide(std::string_view text);

}  // namespace orvane::platform
