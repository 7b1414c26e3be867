/*
 * Checks helpers the dialogs share: choosing English or Japanese from a locale name or from the
 * locale environment variables, text lookup, the one-dialog-per-kind guard, and integer parsing of
 * number fields. EnvVar sets or clears a variable for one loop pass and puts the previous value
 * back when it goes out of scope.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "ui/dialog_guard.h"
#include "ui/dialog_model.h"
#include "ui/dialog_text.h"

namespace orvane::ui {
namespace {

TEST(DialogText, JapaneseWhenTheLocaleLanguageIsJapanese) {
  const std::pair<const char*, Language> cases[] = {
      {"ja_JP.UTF-8", Language::Japanese},
      {"ja", Language::Japanese},
      {"ja_JP.eucJP", Language::Japanese},
      {"en_US.UTF-8", Language::English},
      {"C", Language::English},
      {"POSIX", Language::English},
      {"de_DE", Language::English},
  };
  // Only the language part before any underscore or dot decides; "ja" alone counts. C, POSIX and
  // other languages give English.
  for (const auto& [name, language] : cases) EXPECT_EQ(LanguageOfLocale(name), language) << name;
}

// Restores an environment variable when the test ends.
class EnvVar {
 public:
  EnvVar(const char* name, const char* value) : name_(name) {
    // The old value is copied, since the string getenv points to may not outlive a later setenv.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~EnvVar() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; the string literals used here
  // do.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(DialogText, LocaleVariablesInTheirOrder) {
  struct Case {
    const char* all;
    const char* messages;
    const char* lang;
    Language expected;
  };
  // LC_ALL wins over LC_MESSAGES, which wins over LANG. An empty value is skipped as if it were
  // unset, and with none set the result is English.
  const Case cases[] = {
      {nullptr, nullptr, "ja_JP.UTF-8", Language::Japanese},
      {nullptr, "ja_JP.UTF-8", "en_US.UTF-8", Language::Japanese},
      {nullptr, "C", "ja_JP.UTF-8", Language::English},
      {"en_GB.UTF-8", "ja_JP.UTF-8", "ja_JP.UTF-8", Language::English},
      {"", "", "ja_JP", Language::Japanese},
      {nullptr, nullptr, nullptr, Language::English},
  };
  for (const Case& c : cases) {
    EnvVar all("LC_ALL", c.all);
    EnvVar messages("LC_MESSAGES", c.messages);
    EnvVar lang("LANG", c.lang);
    EXPECT_EQ(LanguageFromEnvironment(), c.expected)
        << (c.all ? c.all : "-") << " " << (c.messages ? c.messages : "-") << " "
        << (c.lang ? c.lang : "-");
  }
}

TEST(DialogText, TextsWithoutAJapaneseWordingStayEnglish) {
  EXPECT_EQ(Tr(Language::Japanese, "Custom"), "カスタム");
  EXPECT_EQ(Tr(Language::English, "Custom"), "Custom");
  // A text with no Japanese entry comes back unchanged.
  EXPECT_EQ(Tr(Language::Japanese, "Mirror V"), "Mirror V");
}

TEST(DialogGuard, OneDialogOfEachKindAtATime) {
  auto analog = DialogGuard::TryOpen(DialogKind::Analog);
  ASSERT_TRUE(analog);
  EXPECT_FALSE(DialogGuard::TryOpen(DialogKind::Analog));
  {
    auto image = DialogGuard::TryOpen(DialogKind::Image);
    EXPECT_TRUE(image);
    auto moved = std::move(image);  // the moved-from guard gives nothing up
    EXPECT_FALSE(DialogGuard::TryOpen(DialogKind::Image));
  }
  // Both image guards are gone by here, so Image opens again, while Analog stays held until it is
  // reset.
  EXPECT_TRUE(DialogGuard::TryOpen(DialogKind::Image));
  analog.reset();
  EXPECT_TRUE(DialogGuard::TryOpen(DialogKind::Analog));
}

TEST(NumberField, ReadsSignedIntegersOnly) {
  // Surrounding spaces and a leading plus are accepted. Fractions, letters, empty text and values
  // beyond int are rejected. The minimum is written as -2147483647 - 1 so that the literal stays
  // an int.
  const std::pair<const char*, std::optional<int>> cases[] = {
      {"12", 12},
      {"-7", -7},
      {" 5 ", 5},
      {"+3", 3},
      {"", std::nullopt},
      {"1.5", std::nullopt},
      {"x", std::nullopt},
      {"2147483648", std::nullopt},
      {"-2147483648", -2147483647 - 1},
  };
  for (const auto& [text, expected] : cases) {
    int value = 0;
    const bool ok = ParseSignedInt(text, &value);
    EXPECT_EQ(ok, expected.has_value()) << text;
    if (expected) EXPECT_EQ(value, *expected) << text;
  }
}

}  // namespace
}  // namespace orvane::ui
