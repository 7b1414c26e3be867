// The camera model the SDK is built for, through the exports: only its
// cameras are listed, under its name, and a snapshot has its size. The
// default build checks the VK7A; a build made for another member of the
// family (ORVANE_MODEL_PRODUCT_ID) runs the same test for that camera.
#include <string>
#include <vector>

#include "fixture.h"

namespace orvane::test {
namespace {

struct BuildModel {
  uint16_t productId;
  const char* name;
  int width, height;
};

constexpr BuildModel kBuildModel{ORVANE_TEST_MODEL_PRODUCT_ID, ORVANE_TEST_MODEL_NAME,
                                 ORVANE_TEST_MODEL_WIDTH, ORVANE_TEST_MODEL_HEIGHT};

using ModelBuildTest = CameraTest;

TEST_F(ModelBuildTest, ListsNamesAndSnapsItsOwnModelOnly) {
  ASSERT_NE(Attach(kBuildModel.productId), nullptr);
  // Another member of the family is never listed.
  ASSERT_NE(Attach(kBuildModel.productId == 0x3150 ? 0x3170 : 0x3150), nullptr);
  {
    Session s;
    std::vector<char> names(10 * 256, 'x');
    ASSERT_EQ(Orvane_EnumDevice(s, names.data()), 1);
    EXPECT_EQ(std::string(&names[0]), std::string("Orvane") + kBuildModel.name + "-USB3-T2_01");
    ASSERT_EQ(Orvane_SetColorMode(s, 8), 1);
    std::vector<uint8_t> image(static_cast<size_t>(kBuildModel.width) * kBuildModel.height);
    EXPECT_EQ(Orvane_SnapShot(s, image.data(), static_cast<int>(image.size()), 1), 1);
  }
  // The settings went under the model's own key.
  EXPECT_NE(RegistrySection(std::string("Software\\Kestro\\Orvane") + kBuildModel.name +
                            "3T2Sdk\\Camera_00"),
            "");
}

}  // namespace
}  // namespace orvane::test
