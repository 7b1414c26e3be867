// The fixed facts of the USB backend: device paths, family membership, the
// vendor filter and the translation of libusb outcomes. Expected values are
// written out here, not taken from the tables that produce them.
#include "platform/usb/usb_support.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace orvane::platform::usb {
namespace {

// Each location must format to its exact path and parse back to the same vendor, product, bus and
// port chain.
TEST(UsbPathTest, PathsCarryTheIdentifiersWhereTheTableReadsThem) {
  struct Case {
    UsbLocation where;
    const char* path;
  };
  // The bus is written as three decimal digits and the ports joined by dots: bus 11 with ports 3,
  // 2, 4 gives "bus011-port3.2.4".
  const Case cases[] = {
      {{0x2E1A, 0x3170, 2, {1}},
       "\\\\?\\usb#vid_2e1a&pid_3170#bus002-port1#{6d3a1f20-4c8b-4e71-9a52-0b7c3e914d68}"},
      {{0x04B4, 0x3042, 11, {3, 2, 4}},
       "\\\\?\\usb#vid_04b4&pid_3042#bus011-port3.2.4#{6d3a1f20-4c8b-4e71-9a52-0b7c3e914d68}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string path = FormatUsbPath(c.where);
    EXPECT_EQ(path, c.path);
    const auto back = ParseUsbPath(path);
    // ASSERT ends the case before the fields of an empty result are read.
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->vendorId, c.where.vendorId);
    EXPECT_EQ(back->productId, c.where.productId);
    EXPECT_EQ(back->bus, c.where.bus);
    EXPECT_EQ(back->ports, c.where.ports);
  }
}

TEST(UsbPathTest, OtherPathsAreNotUsbCameras) {
  // Each is refused for one flaw: a virtual port name, a missing port number, bus 256, a trailing
  // dot in the chain, a malformed class, a non-hex digit in the vendor id, and the empty string.
  const char* others[] = {
      // a virtual camera
      "\\\\?\\usb#vid_2e1a&pid_3170#vport01#{6d3a1f20-4c8b-4e71-9a52-0b7c3e914d68}",
      "\\\\?\\usb#vid_2e1a&pid_3170#bus002-port#{6d3a1f20-4c8b-4e71-9a52-0b7c3e914d68}",
      "\\\\?\\usb#vid_2e1a&pid_3170#bus256-port1#{6d3a1f20-4c8b-4e71-9a52-0b7c3e914d68}",
      "\\\\?\\usb#vid_2e1a&pid_3170#bus002-port1.#{6d3a1f20-4c8b-4e71-9a52-0b7c3e914d68}",
      "\\\\?\\usb#vid_2e1a&pid_3170#bus002-port1#{not-a-guid}",
      "\\\\?\\usb#vid_2e1g&pid_3170#bus002-port1#{6d3a1f20-4c8b-4e71-9a52-0b7c3e914d68}",
      "",
  };
  for (const char* p : others) EXPECT_FALSE(ParseUsbPath(p).has_value()) << p;
}

TEST(UsbFamilyTest, ProductsOfTheFamilyAndOthers) {
  // 0x3171 directly follows the member 0x3170 yet is not one, so membership is not one contiguous
  // range.
  for (uint16_t member : {0x3020, 0x3042, 0x3170, 0x31B4, 0x3300})
    EXPECT_TRUE(IsFamilyProduct(member)) << member;
  for (uint16_t other : {0x0000, 0x3010, 0x3171, 0x3230, 0x3310, 0xFFFF})
    EXPECT_FALSE(IsFamilyProduct(other)) << other;
}

TEST(UsbVendorFilterTest, EnvironmentOverridesTheBuildDefault) {
  struct Case {
    const char* env;
    const char* build;
    std::optional<uint16_t> expected;
  };
  // A parsable environment value wins over the build default, with or without "0x" and in either
  // case; "any" or an empty value turns the filter off; an unparsable one falls back to the build
  // default.
  const Case cases[] = {
      {nullptr, "", std::nullopt}, {nullptr, "04b4", 0x04B4},     {"2e1a", "04b4", 0x2E1A},
      {"0x2E1A", "", 0x2E1A},      {"any", "04b4", std::nullopt}, {"bogus", "04b4", 0x04B4},
      {"12345", "", std::nullopt}, {"", "04b4", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.env ? c.env : "(unset)") + " / " + c.build);
    EXPECT_EQ(VendorFilterFrom(c.env, c.build), c.expected);
  }
}

TEST(UsbErrorTest, LibusbErrorsReadAsWindowsCodes) {
  // libusb error numbers and the codes the transport expects.
  const std::pair<int, uint32_t> errors[] = {
      {0, 0},    {-1, 31}, {-2, 87}, {-3, 5},    {-4, 1167}, {-5, 2},   {-6, 32},
      {-7, 121}, {-8, 31}, {-9, 31}, {-10, 995}, {-11, 8},   {-12, 50}, {-99, 31},
  };
  for (const auto& [libusb, windows] : errors)
    EXPECT_EQ(ErrorFromLibusb(libusb), windows) << libusb;
  // Transfer states: completed, error, timed out, cancelled, stall, no device, overflow.
  const uint32_t states[] = {0, 31, 121, 995, 31, 1167, 31};
  for (int s = 0; s < 7; ++s) EXPECT_EQ(ErrorFromTransferStatus(s), states[s]) << s;
}

TEST(UsbSpeedTest, SuperSpeedIsCodeFour) {
  // unknown, low, full, high, super, super-plus
  const uint32_t codes[] = {0, 1, 2, 3, 4, 4};
  for (int s = 0; s < 6; ++s) EXPECT_EQ(SpeedCode(s), codes[s]) << s;
}

}  // namespace
}  // namespace orvane::platform::usb
