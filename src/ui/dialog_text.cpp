/*
 * Picks the dialog language from the locale environment, gives a dialog text its Japanese wording
 * through a fixed table, and formats printf-style text into a std::string. Tr returns the English
 * text unchanged for English, or when the table has no entry for it.
 */
#include "ui/dialog_text.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace orvane::ui {

namespace {

struct Translation {
  std::string_view english;
  std::string_view japanese;
};

// Texts the Japanese dialogs word in Japanese. The micro sign is kept as
// the one character U+03BC in both languages.
constexpr Translation kJapanese[] = {
    {"Stream Format", "ストリーム形式"},    {"Monochrome 8bit", "白黒 8bit"},
    {"Monochrome %dbit *", "白黒 %dbit ※"}, {"Custom", "カスタム"},
    {"Nomal(24MHz)", "標準(24MHz)"},        {"Half(12MHz)", "ハーフ(12MHz)"},
    {"High(%dMHz)", "高速(%dMHz)"},
};

}  // namespace

Language LanguageOfLocale(const std::string& localeName) {
  // rfind with position 0 matches only at the start, so "ja_JP.UTF-8" gives Japanese while "C" or
  // "en_US" give English.
  return localeName.rfind("ja", 0) == 0 ? Language::Japanese : Language::English;
}

Language LanguageFromEnvironment() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    // A variable that is set but empty is skipped, and the search goes on to the next name.
    if (value != nullptr && *value != '\0') return LanguageOfLocale(value);
  }
  return Language::English;
}

std::string Tr(Language language, const std::string& english) {
  if (language == Language::Japanese) {
    for (const Translation& t : kJapanese) {
      if (t.english == english) return std::string(t.japanese);
    }
  }
  return english;
}

std::string Format(const char* format, ...) {
  char buffer[256];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (n < 0) return {};
  // vsnprintf returns the full length even when it cuts the text. A 300-character result gives n =
  // 300, so 255 characters are kept: the buffer less its terminator.
  return std::string(buffer, static_cast<size_t>(n) < sizeof buffer ? n : sizeof buffer - 1);
}

}  // namespace orvane::ui
