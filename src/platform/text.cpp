#include "platform/text.h"

#include <climits>
#include <cwchar>

namespace orvane::platform {

// Both directions use the calling thread's locale (setlocale / uselocale), the
// stand-in for the thread's code page. Embedded null characters are carried
// over like any other character.

std::optional<std::string> WideToMultiByte(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  std::mbstate_t state{};
  char buffer[MB_LEN_MAX];
  for (const wchar_t c : text) {
    const size_t n = std::wcrtomb(buffer, c, &state);
    if (n == static_cast<size_t>(-1)) return std::nullopt;  // not representable
    out.append(buffer, n);
  }
  // Stateful encodings need a return to the initial shift state; the
  // terminating null that wcrtomb adds for it is not part of the text.
  const size_t n = std::wcrtomb(buffer, L'\0', &state);
  if (n == static_cast<size_t>(-1)) return std::nullopt;
  if (n > 1) out.append(buffer, n - 1);
  return out;
}

std::optional<std::wstring> MultiByteToWide(std::string_view text) {
  std::wstring out;
  out.reserve(text.size());
  std::mbstate_t state{};
  size_t pos = 0;
  while (pos < text.size()) {
    wchar_t c = 0;
    const size_t n = std::mbrtowc(&c, text.data() + pos, text.size() - pos, &state);
    if (n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2)) {
      return std::nullopt;  // invalid or cut-off sequence
    }
    if (n == 0) {
      out.push_back(L'\0');
      ++pos;
      continue;
    }
    if (n == static_cast<size_t>(-3)) {
      // A character produced without consuming input (not used by any
      // encoding glibc supports, but allowed by the interface).
      out.push_back(c);
      continue;
    }
    out.push_back(c);
    pos += n;
  }
  return out;
}

}  // namespace orvane::platform
