/*
 * Tests MultiByteToWide and WideToMultiByte, which convert by the calling thread's locale and
 * return an optional that is empty on failure. ThreadLocale switches the thread's locale for one
 * test and restores it afterwards. The round-trip cases run under a UTF-8 locale and are skipped
 * where none exists. A C-locale test expects characters outside that locale to fail rather than be
 * replaced.
 */
#include "platform/text.h"

#include <gtest/gtest.h>
#include <locale.h>

#include <string>

namespace orvane::platform {
namespace {

// Switches the calling thread to a locale for one test (the conversions use
// the thread's locale, the stand-in for its code page).
class ThreadLocale {
 public:
  // newlocale returns null for an unknown name; the thread's locale is then left as it was and
  // ok() reports false.
  explicit ThreadLocale(const char* name) : locale_(newlocale(LC_ALL_MASK, name, nullptr)) {
    if (locale_ != nullptr) previous_ = uselocale(locale_);
  }
  ~ThreadLocale() {
    if (locale_ != nullptr) {
      // Restored before freeing, since freeing a locale the thread is still using is undefined.
      uselocale(previous_);
      freelocale(locale_);
    }
  }
  bool ok() const { return locale_ != nullptr; }

 private:
  locale_t locale_;
  locale_t previous_ = nullptr;
};

struct RoundTrip {
  std::string narrow;
  std::wstring wide;
};

class Utf8RoundTripTest : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(Utf8RoundTripTest, ConvertsBothWays) {
  ThreadLocale utf8("C.UTF-8");
  if (!utf8.ok()) GTEST_SKIP() << "no UTF-8 locale";
  EXPECT_EQ(MultiByteToWide(GetParam().narrow), GetParam().wide);
  EXPECT_EQ(WideToMultiByte(GetParam().wide), GetParam().narrow);
}

// The last case embeds a nul, so the conversions must go by the string length instead of stopping
// at the first zero.
INSTANTIATE_TEST_SUITE_P(
    Texts, Utf8RoundTripTest,
    ::testing::Values(RoundTrip{"", L""}, RoundTrip{"C:/img/frame.bmp", L"C:/img/frame.bmp"},
                      RoundTrip{"Gr\xc3\xb6\xc3\x9f" "e", L"Gr\u00f6\u00dfe"},
                      RoundTrip{"\xe3\x82\xab\xe3\x83\xa1\xe3\x83\xa9", L"\u30ab\u30e1\u30e9"},
                      RoundTrip{std::string("a\0b", 3), std::wstring(L"a\0b", 3)}));

TEST(TextTest, InvalidOrCutSequencesFail) {
  ThreadLocale utf8("C.UTF-8");
  if (!utf8.ok()) GTEST_SKIP() << "no UTF-8 locale";
  // Each input is an invalid or cut-off byte sequence; the result is expected to be empty, not
  // partial.
  for (const std::string bad : {"\xff", "ok\xe3\x82", "\xc3(", "\x80"}) {
    EXPECT_FALSE(MultiByteToWide(bad).has_value()) << bad;
  }
  // A lone surrogate is no character.
  EXPECT_FALSE(WideToMultiByte(std::wstring(1, static_cast<wchar_t>(0xD800))).has_value());
}

TEST(TextTest, CharacterOutsideAnAsciiLocaleFailsInsteadOfBeingReplaced) {
  ThreadLocale ascii("C");
  ASSERT_TRUE(ascii.ok());
  EXPECT_EQ(WideToMultiByte(L"plain"), "plain");
  EXPECT_FALSE(WideToMultiByte(L"caf\u00e9").has_value());
}

}  // namespace
}  // namespace orvane::platform
