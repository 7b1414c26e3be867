// Dialog texts in English and Japanese. The dialogs are written with their
// English texts; Tr gives the Japanese one where the Japanese dialogs word a
// text differently, and the English text where they use the same.
#pragma once

#include <string>

namespace orvane::ui {

enum class Language { English, Japanese };

// Japanese when the language of the message locale (LC_ALL, else
// LC_MESSAGES, else LANG, the first that is set and not empty) starts with
// "ja"; English otherwise.
Language LanguageFromEnvironment();
// The same decision for one locale name ("ja_JP.UTF-8", "C", ...).
Language LanguageOfLocale(const std::string& localeName);

// The text of `english` in `language`.
std::string Tr(Language language, const std::string& english);

// printf-style formatting into a std::string.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace orvane::ui
