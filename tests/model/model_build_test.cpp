// The camera model the SDK is built for, through the exports: only its
// cameras are listed, under its name, and a snapshot in either raw depth is
// the scene its virtual camera shows. The default build checks the VK7A; a
// build made for another member of the family (ORVANE_MODEL_PRODUCT_ID) runs
// the same tests for that camera.
#include <algorithm>
#include <string>
#include <vector>

#include "emu/scene.h"
#include "integration/fixture.h"
#include "model/build_model.h"

namespace orvane::test {
namespace {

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
  EXPECT_NE(RegistrySection(BuildRoot() + "\\Camera_00"), "");
}

// The whole sensor in 8 and 16 bits: the samples the camera sent, in the
// row order of the sensor (top-down sensors keep it, the others arrive
// bottom up and are turned), 8-bit images holding the upper 8 of the 10
// significant bits when the camera sent 16-bit samples. A camera that sends
// blue, green and red for every pixel gives the luminance
// (30 R + 59 G + 11 B) / 100 of its samples, rounded down.
TEST_F(ModelBuildTest, SnapshotsInBothRawDepthsAreTheScene) {
  emu::VirtualCamera* cam = Attach(kBuildModel.productId);
  ASSERT_NE(cam, nullptr);
  const int w = kBuildModel.width, h = kBuildModel.height;
  for (int bits : {8, 16}) {
    SCOPED_TRACE(bits);
    Session s;
    ASSERT_EQ(Orvane_SetColorMode(s, bits), 1);
    const size_t stride = (static_cast<size_t>(w) * bits / 8 + 3) & ~size_t{3};
    std::vector<uint8_t> image(stride * static_cast<size_t>(h));
    ASSERT_EQ(Orvane_SnapShot(s, image.data(), static_cast<int>(image.size()), 1), 1)
        << ::testing::PrintToString(s.Errors());
    const emu::SceneParams scene = cam->CurrentScene();
    ASSERT_EQ(scene.width, static_cast<uint32_t>(w));
    ASSERT_EQ(scene.height, static_cast<uint32_t>(h));
    const std::vector<uint8_t> sent = emu::RenderFrame(scene, cam->FrameCounter() - 1);
    ASSERT_EQ(scene.samplesPerPixel, kBuildModel.threeSamples ? 3u : 1u);
    const size_t sentBytes = scene.bytesPerPixel;
    const size_t samples = kBuildModel.threeSamples ? 3 : 1;
    if (kBuildModel.threeSamples) {
      ASSERT_EQ(sentBytes, bits == 16 ? 2u : 1u);
    }
    auto sample = [&](const uint8_t* p) {
      return sentBytes == 2 ? unsigned(p[0] | p[1] << 8) : unsigned(p[0]);
    };
    std::vector<uint8_t> expected(image.size(), 0);
    for (int row = 0; row < h; ++row) {
      const int cameraRow = kBuildModel.rowsTopDown ? row : h - 1 - row;
      const uint8_t* src = sent.data() + static_cast<size_t>(cameraRow) * w * sentBytes * samples;
      uint8_t* dst = expected.data() + static_cast<size_t>(row) * stride;
      for (int x = 0; x < w; ++x, src += sentBytes * samples) {
        const unsigned v = samples == 3 ? (30 * sample(src + 2 * sentBytes) +
                                           59 * sample(src + sentBytes) + 11 * sample(src)) /
                                              100
                                        : sample(src);
        if (bits == 16) {
          dst[2 * x] = static_cast<uint8_t>(v);
          dst[2 * x + 1] = static_cast<uint8_t>(v >> 8);
        } else {
          dst[x] = static_cast<uint8_t>(sentBytes == 2 ? v >> 2 : v);
        }
      }
    }
    EXPECT_TRUE(image == expected);
    if (bits == 16) {
      // A picture, not a flat field, so that the comparison says something
      // (a camera whose exposure the exports do not reach may show a dim one).
      std::vector<bool> seen(65536);
      for (size_t i = 0; i + 1 < image.size(); i += 2) seen[image[i] | image[i + 1] << 8] = true;
      EXPECT_GT(std::count(seen.begin(), seen.end(), true), 8);
    }
  }
}

}  // namespace
}  // namespace orvane::test
