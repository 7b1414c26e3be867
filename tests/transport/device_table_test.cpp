/*
 * Tests the device table that controller objects share: a scan fills up to 32 entries, each with
 * vendor and product IDs, a device path and an instance number counted per model. Entries keep
 * their index and instance across rescans; a vanished camera leaves an empty slot, product 0 and
 * instance -1, which the next new or replugged camera takes along with that instance. The table is
 * seen by every object and by another process, and it empties once its last user is gone. To look
 * from outside, a test respawns this executable with a variable set, and a static initializer then
 * dumps the table and exits before any test runs.
 */
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "support/test_env.h"
#include "transport/fx3_api.h"
#include "transport_fixture.h"

// Declared so the child can be handed the parent's whole environment.
extern char** environ;

namespace orvane::transport::test {
namespace {

// Its value is the path of the file the child writes.
constexpr char kDumpVariable[] = "ORVANE_TRANSPORT_TABLE_DUMP";

// When started as the "other process" of a test, this executable attaches a
// controller to the shared table (inheriting its parent's device directory,
// which names the segment), writes what it sees and exits before any test.
const bool kDumpedTable = [] {
  const char* out = std::getenv(kDumpVariable);
  // Unset in a normal run, so the tests proceed.
  if (!out) return false;
  {
    CKesCy3Cam controller;
    std::ofstream file(out);
    // Written as the count, then an instance and a path per entry: two cameras give "2 0 pathA 1
    // pathB".
    file << controller.GetEntryCount();
    for (int i = 0; i < controller.GetEntryCount(); ++i) {
      file << ' ' << controller.GetEntryInstance(i) << ' ' << controller.GetEntry(i).devicePath;
    }
    file << '\n';
  }
  std::_Exit(0);
}();

// Runs this executable as a second process and returns its view of the table.
std::string TableSeenByAnotherProcess() {
  const std::string out = orvane::test::MakeTempDir("dump") + "/table.txt";
  const std::string variable = std::string(kDumpVariable) + "=" + out;
  std::vector<char*> env;
  // The child gets the parent's environment plus the dump variable, null-terminated as posix_spawn
  // requires.
  for (char** e = environ; *e; ++e) env.push_back(*e);
  env.push_back(const_cast<char*>(variable.c_str()));
  env.push_back(nullptr);
  // On Linux /proc/self/exe names the running executable.
  char exe[] = "/proc/self/exe";
  char* argv[] = {exe, nullptr};
  pid_t pid = 0;
  // This text never matches a table dump, so a failed spawn fails the calling test.
  if (posix_spawn(&pid, exe, nullptr, nullptr, argv, env.data()) != 0) return "spawn failed";
  int status = 0;
  // Waiting for exit makes sure the file is complete before it is read; the exit status is not
  // checked.
  waitpid(pid, &status, 0);
  std::ifstream file(out);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Returns the first index holding that product ID, or -1, so tests need not rely on where each
// model lands.
int IndexOfProduct(const CFx3Api& api, uint16_t productId) {
  for (int i = 0; i < api.GetEntryCount(); ++i) {
    if (api.GetEntryProductId(i) == productId) return i;
  }
  return -1;
}

TEST(DeviceTable, TwoCamerasOfOneModelGetInstancesZeroAndOneAndARescanChangesNothing) {
  emu::DeviceHost host;
  emu::VirtualCamera* first = host.Attach(Model(0x3170));
  emu::VirtualCamera* second = host.Attach(Model(0x3170));
  ASSERT_TRUE(first && second);
  CKesCy3Cam controller;
  for (int scan = 0; scan < 2; ++scan) {
    ASSERT_EQ(controller.ScanDevices(), 2) << "scan " << scan;
    for (int i = 0; i < 2; ++i) {
      const DeviceEntry e = controller.GetEntry(i);
      EXPECT_EQ(e.vendorId, emu::kDefaultVendorId);
      EXPECT_EQ(e.productId, 0x3170);
      EXPECT_EQ(e.instance, i);
    }
    EXPECT_EQ(std::string(controller.GetEntry(0).devicePath), first->DevicePath());
    EXPECT_EQ(std::string(controller.GetEntry(1).devicePath), second->DevicePath());
  }
  // EnumDevices counts entries of one product: 2 here, 0 for a model not attached.
  EXPECT_EQ(controller.EnumDevices(0x3170), 2);
  EXPECT_EQ(controller.EnumDevices(0x3140), 0);
}

// A camera that vanished gives up its entry at the next scan; the camera
// replugged elsewhere takes that place and instance again, and a camera that
// stayed keeps its own.
TEST(DeviceTable, AReplugTakesThePlaceAndInstanceTheVanishedEntryLeft) {
  emu::DeviceHost host;
  emu::VirtualCamera* camera = host.Attach(Model(0x3170));
  emu::VirtualCamera* staying = host.Attach(Model(0x3170));
  ASSERT_TRUE(camera && staying);
  CKesCy3Cam controller;
  ASSERT_EQ(controller.ScanDevices(), 2);
  const std::string oldPath = controller.GetEntry(0).devicePath;
  ASSERT_EQ(oldPath, camera->DevicePath());
  ASSERT_TRUE(host.Replug(*camera));
  ASSERT_NE(camera->DevicePath(), oldPath);

  // The replugged camera has a new path, yet it takes index 0 and instance 0 again.
  EXPECT_EQ(controller.ScanDevices(), 2);
  EXPECT_EQ(controller.GetEntryInstance(0), 0);
  EXPECT_EQ(std::string(controller.GetEntry(0).devicePath), camera->DevicePath());
  EXPECT_EQ(controller.GetEntryInstance(1), 1);
  EXPECT_EQ(std::string(controller.GetEntry(1).devicePath), staying->DevicePath());
  EXPECT_EQ(controller.EnumDevices(0x3170), 2);
  EXPECT_EQ(controller.IsInstancePresent(0x3170, 0), 1);
  EXPECT_EQ(controller.IsInstancePresent(0x3170, 1), 1);

  // Unplugged for good: the entry goes, the other camera keeps index and
  // instance, and the count ends after it.
  host.Detach(*camera);
  // The scan still returns 2 because the count runs up to the last used slot, while EnumDevices
  // finds just one camera.
  EXPECT_EQ(controller.ScanDevices(), 2);
  EXPECT_EQ(controller.GetEntryProductId(0), 0);
  EXPECT_EQ(controller.GetEntryInstance(0), -1);
  EXPECT_EQ(controller.GetEntryInstance(1), 1);
  EXPECT_EQ(controller.EnumDevices(0x3170), 1);
  host.Detach(*staying);
  EXPECT_EQ(controller.ScanDevices(), 0);
}

TEST(DeviceTable, TheTableHoldsThirtyTwoCameras) {
  emu::DeviceHost host;
  std::vector<emu::VirtualCamera*> cameras;
  // 33 cameras for a table of 32, so the last one is left out.
  for (int i = 0; i < 33; ++i) cameras.push_back(host.Attach(Model(0x3170)));
  for (auto* c : cameras) ASSERT_NE(c, nullptr);
  CKesCy3Cam controller;
  EXPECT_EQ(controller.ScanDevices(), 32);
  EXPECT_EQ(controller.GetEntryInstance(31), 31);

  for (int i = 0; i < 32; ++i) {
    EXPECT_NE(std::string(controller.GetEntry(i).devicePath), cameras[32]->DevicePath());
  }

  // The place a vanished camera left goes to the camera that did not fit,
  // with the instance number that became free.
  host.Detach(*cameras[0]);
  // Detaching the first camera frees index 0 and instance 0 for the camera that did not fit.
  EXPECT_EQ(controller.ScanDevices(), 32);
  EXPECT_EQ(std::string(controller.GetEntry(0).devicePath), cameras[32]->DevicePath());
  EXPECT_EQ(controller.GetEntryInstance(0), 0);
}

TEST(DeviceTable, ACameraHeldElsewhereIsSkippedUntilItIsFree) {
  emu::DeviceHost host;
  emu::VirtualCamera* held = host.Attach(Model(0x3170));
  emu::VirtualCamera* free = host.Attach(Model(0x3170));
  ASSERT_TRUE(held && free);
  held->RefuseOpens(true);
  CKesCy3Cam controller;
  // A camera that refuses opens is left out, and the free one takes index 0.
  ASSERT_EQ(controller.ScanDevices(), 1);
  EXPECT_EQ(std::string(controller.GetEntry(0).devicePath), free->DevicePath());
  EXPECT_EQ(controller.GetEntryInstance(0), 0);

  held->RefuseOpens(false);
  // Once it opens, it is added after the existing entry as instance 1, without moving the other.
  ASSERT_EQ(controller.ScanDevices(), 2);
  EXPECT_EQ(std::string(controller.GetEntry(1).devicePath), held->DevicePath());
  EXPECT_EQ(controller.GetEntryInstance(1), 1);
}

TEST(DeviceTable, AnotherProcessSeesTheTableAndTheLastUserTakesItAlong) {
  emu::DeviceHost host;
  emu::VirtualCamera* a = host.Attach(Model(0x3170));
  emu::VirtualCamera* b = host.Attach(Model(0x3170));
  ASSERT_TRUE(a && b);
  {
    CKesCy3Cam controller;
    ASSERT_EQ(controller.ScanDevices(), 2);
    // While the controller lives, the child process sees both entries.
    EXPECT_EQ(TableSeenByAnotherProcess(),
              "2 0 " + a->DevicePath() + " 1 " + b->DevicePath() + "\n");
  }
  // Every user has gone: the next one starts from an empty table, and so
  // does another process.
  EXPECT_EQ(TableSeenByAnotherProcess(), "0\n");
  CKesCy3Cam next;
  EXPECT_EQ(next.GetEntryCount(), 0);
  EXPECT_EQ(next.GetEntryInstance(0), -1);
}

TEST(DeviceTable, ScansOfTwoObjectsShareOneTable) {
  emu::DeviceHost host;
  emu::VirtualCamera* a = host.Attach(Model(0x3170));
  ASSERT_NE(a, nullptr);
  CKesCy3Cam one;
  ASSERT_EQ(one.ScanDevices(), 1);
  emu::VirtualCamera* b = host.Attach(Model(0x3170));
  ASSERT_NE(b, nullptr);
  CKesCy3Cam two;
  // The second object sees the first one's scan before scanning itself, and its own scan is
  // visible through the first.
  EXPECT_EQ(two.GetEntryCount(), 1);
  EXPECT_EQ(two.ScanDevices(), 2);
  EXPECT_EQ(one.GetEntryInstance(1), 1);
  EXPECT_EQ(std::string(one.GetEntry(1).devicePath), b->DevicePath());
}

TEST(DeviceTable, NamesComeFromTheModelTableOnly) {
  emu::DeviceHost host;
  ASSERT_NE(host.Attach(Model(0x3170)), nullptr);
  ASSERT_NE(host.Attach(Model(0x3042)), nullptr);
  CKesCy3Cam controller;
  ASSERT_EQ(controller.ScanDevices(), 2);
  const int target = IndexOfProduct(controller, 0x3170);
  const int other = IndexOfProduct(controller, 0x3042);
  ASSERT_GE(target, 0);
  ASSERT_GE(other, 0);
  char name[64] = "untouched";
  // The 0x3170 entry is present yet has no name, so the call fails; an 8-byte buffer is too small
  // for the other name, and index 40 is out of range.
  EXPECT_EQ(controller.GetDeviceName(target, name, sizeof name), 0);
  ASSERT_EQ(controller.GetDeviceName(other, name, sizeof name), 1);
  EXPECT_STREQ(name, "Orvane-VA1D-USB3-T2_00");
  char small[8];
  EXPECT_EQ(controller.GetDeviceName(other, small, sizeof small), 0);
  EXPECT_EQ(controller.GetDeviceName(40, name, sizeof name), 0);
}

TEST(DeviceTable, IndicesBeyondTheTableGiveNeutralValues) {
  CKesCy3Cam controller;
  // 32 is one past the last index, so like 40 and -1 it gives instance -1, IDs of 0, a failed
  // probe and no handle.
  for (int index : {32, 40, -1}) {
    EXPECT_EQ(controller.GetEntryInstance(index), -1) << index;
    EXPECT_EQ(controller.GetEntryProductId(index), 0) << index;
    EXPECT_EQ(controller.GetEntryVendorId(index), 0) << index;
    EXPECT_EQ(controller.ProbeDevice(index), 0) << index;
    DeviceHandlePtr handle;
    EXPECT_EQ(controller.OpenDeviceHandle(index, 0, &handle), 0) << index;
    EXPECT_EQ(handle, nullptr);
  }
  EXPECT_EQ(CFx3Api::GetMaxDevices(), 32);
}

}  // namespace
}  // namespace orvane::transport::test
