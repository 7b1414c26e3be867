// End-to-end tests of the orvane tool: it runs as a child process against
// virtual cameras hosted by this test process (or by itself with --virtual
// or emulate), and the tests check its output, its exit codes, the files it
// writes and what the cameras received.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "child_process.h"
#include "emu/virtual_camera.h"
#include "support/test_env.h"

namespace orvane::test {
namespace {

namespace fs = std::filesystem;

// Returns the whole file as bytes; a file that cannot be opened reads as empty, which the size
// checks that follow turn into a failure.
std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Little-endian 32-bit read, e.g. bytes 10 00 00 00 give 16; the top byte is widened first so a
// value of 0x80 or more does not overflow int.
uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

size_t Count(const std::string& text, const std::string& needle) {
  size_t n = 0;
  // Searching on from pos + 1 counts overlapping matches, e.g. "aa" occurs twice in "aaa"; an
  // empty text gives 0.
  for (auto pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1)) ++n;
  return n;
}

// A camera paced like real hardware, so recordings stay small.
emu::CameraConfig TimedCamera() {
  emu::CameraConfig c;
  c.fast = false;
  c.frameRateCap = 30;
  return c;
}

// Members are built in declaration order for each test: two new sub-directories of the scratch
// directory, then the device host; tests attach cameras to host_ themselves.
class ToolTest : public ::testing::Test {
 protected:
  // Every run gets a fresh settings store, so no test sees another's values.
  RunResult Run(const std::vector<std::string>& args) {
    // Only XDG_CONFIG_HOME is replaced; ORVANE_USB_DIR and the rest come from this process's
    // environment as main set it up.
    return RunTool(args, {{"XDG_CONFIG_HOME", config_}});
  }
  std::string File(const std::string& name) const { return files_ + "/" + name; }

  std::string config_ = MakeTempDir("config");
  std::string files_ = MakeTempDir("files");
  emu::DeviceHost host_;  // publishes in this process's private device directory
};

// ---- Help and usage ------------------------------------------------------------

TEST_F(ToolTest, EveryCommandHasHelp) {
  // Each command must appear in the main help as two spaces, its name and a space, and its own
  // help must start with the usage line and leave stderr empty.
  const std::vector<std::string> commands = {"list", "info", "snap", "record", "regs", "emulate"};
  const RunResult main = Run({"--help"});
  EXPECT_EQ(main.exitCode, 0);
  for (const auto& c : commands) {
    SCOPED_TRACE(c);
    EXPECT_NE(main.out.find("  " + c + " "), std::string::npos) << main.out;
    const RunResult r = Run({c, "--help"});
    EXPECT_EQ(r.exitCode, 0);
    // rfind with position 0 only matches at the start, so this checks a prefix.
    EXPECT_EQ(r.out.rfind("Usage: orvane", 0), 0u) << r.out;
    EXPECT_NE(r.out.find(c), std::string::npos);
    EXPECT_TRUE(r.err.empty()) << r.err;
  }
}

TEST_F(ToolTest, UsageErrorsExitWithTwoAndSayWhy) {
  // With a camera attached, none of these can fail for want of a device; each must be rejected
  // with exit code 2 and a stderr line saying why.
  host_.Attach(emu::CameraConfig{});
  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  const std::vector<Case> cases = {
      {{}, "Usage: orvane"},
      {{"frobnicate"}, "unknown command 'frobnicate'"},
      {{"snap"}, "wrong number of operands for snap"},
      {{"snap", File("x.gif")}, "cannot tell the format"},
      {{"snap", "--format", "gif", File("x.png")}, "unknown format 'gif'"},
      {{"snap", "--depth", "12", File("x.png")}, "--depth takes 8 or 16"},
      {{"snap", "--bogus", File("x.png")}, "unknown option --bogus"},
      {{"record", "--duration", "-1", File("x.avi")}, "--duration takes seconds"},
      {{"regs", "read", "fpga", "0x100"}, "bad fpga address 0x100"},
      {{"regs", "poke", "fpga", "1"}, "regs takes read or write"},
      {{"--device", "99", "list"}, "bad value for --device"},
      {{"emulate", "--count", "x"}, "bad value for --count"},
  };
  for (const auto& c : cases) {
    // The trace names the first argument, or (none) for the empty argument list.
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
    const RunResult r = Run(c.args);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
}

// ---- Devices -------------------------------------------------------------------

TEST_F(ToolTest, ListNamesEveryAttachedCamera) {
  // Before any attach the list is one fixed line; afterwards cameras are numbered from 0 in attach
  // order, with names ending _01, _02.
  EXPECT_EQ(Run({"list"}).out, "no camera attached\n");
  host_.Attach(emu::CameraConfig{});
  host_.Attach(emu::CameraConfig{});
  const RunResult r = Run({"list"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "0  OrvaneVK7A-USB3-T2_01\n1  OrvaneVK7A-USB3-T2_02\n");
}

TEST_F(ToolTest, VirtualOptionHostsACameraOnlyWhileTheToolRuns) {
  // No camera is attached here, so the tool must host its own for info and show it as virtual on
  // both stdout and stderr.
  const RunResult r = Run({"--virtual", "info"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("OrvaneVK7A-USB3-T2_01 (virtual)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("sensor:              320 x 256"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("using a virtual camera"), std::string::npos);
  EXPECT_TRUE(fs::is_empty(host_.directory()));  // its socket is gone again

  // With a camera attached, --virtual adds none.
  host_.Attach(emu::CameraConfig{});
  const RunResult attached = Run({"--virtual", "list"});
  EXPECT_EQ(attached.out, "0  OrvaneVK7A-USB3-T2_01\n");
  EXPECT_EQ(attached.err.find("virtual"), std::string::npos);
}

TEST_F(ToolTest, InfoShowsWhatTheCameraReports) {
  emu::VirtualCamera* cam = host_.Attach(emu::CameraConfig{});
  ASSERT_NE(cam, nullptr);
  const RunResult r = Run({"info"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // Both strings are the default CameraConfig's values as the tool prints them, column alignment
  // included.
  EXPECT_NE(r.out.find("exposure:            10.0 ms"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("capture window:      320 x 256 at (0, 0)"), std::string::npos) << r.out;
}

// ---- Failures --------------------------------------------------------------------

TEST_F(ToolTest, FailuresNameTheCallAndTheErrorCode) {
  const std::string noDevice =
      "orvane: Orvane_SetDeviceNumber failed: error 2 (device not present or not openable)\n";
  // No camera at all: every camera command fails the same way.
  for (const std::string cmd : {"info", "snap", "record", "regs"}) {
    SCOPED_TRACE(cmd);
    std::vector<std::string> args = {cmd};
    // Each command gets the operands it needs to reach the device open; all must fail alike, with
    // exit 1 and exactly one stderr line.
    if (cmd == "snap") args.push_back(File("a.png"));
    if (cmd == "record") args.push_back(File("a.avi"));
    if (cmd == "regs") args.insert(args.end(), {"read", "fpga", "7"});
    const RunResult r = Run(args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, noDevice);
  }
  host_.Attach(emu::CameraConfig{});
  // An out-of-range device number, with one camera present, gives the same error 2 as no camera at
  // all.
  const RunResult wrongDevice = Run({"--device", "3", "info"});
  EXPECT_EQ(wrongDevice.exitCode, 1);
  EXPECT_EQ(wrongDevice.err, noDevice);

  // A gain the camera rejects fails the run before any file exists.
  const RunResult badGain = Run({"snap", "--gain", "999", File("a.png")});
  EXPECT_EQ(badGain.exitCode, 1);
  EXPECT_EQ(badGain.err, "orvane: Orvane_SetGlobalGain failed: error 9 (invalid parameter)\n");
  EXPECT_FALSE(fs::exists(File("a.png")));

  // A missing parent directory is reported with the path and the system's error text.
  const RunResult noDir = Run({"snap", File("missing/a.png")});
  EXPECT_EQ(noDir.exitCode, 1);
  EXPECT_EQ(noDir.err,
            "orvane: cannot write " + File("missing/a.png") + ": No such file or directory\n");
}

TEST_F(ToolTest, FileFailuresNameTheFileAndTheCause) {
  host_.Attach(emu::CameraConfig{});
  ASSERT_EQ(::mkfifo(File("fifo.png").c_str(), 0600), 0);
  // 300 characters plus .png exceed the 255-byte name limit of common Linux file systems, which
  // gives ENAMETOOLONG.
  const std::string longName = File(std::string(300, 'n') + ".png");
  const struct {
    std::vector<std::string> args;
    std::string path, cause;
  } cases[] = {
      {{"snap", File("missing/a.png")}, File("missing/a.png"), "No such file or directory"},
      {{"record", "--duration", "1", File("missing/a.avi")},
       File("missing/a.avi"),
       "No such file or directory"},
      {{"snap", longName}, longName, "File name too long"},
      {{"snap", File("fifo.png")}, File("fifo.png"), "not a regular file"},
  };
  for (const auto& c : cases) {
    // The path is cut to 60 characters so the long name does not flood the trace.
    SCOPED_TRACE(c.args[0] + " " + c.path.substr(0, 60));
    const RunResult r = Run(c.args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "orvane: cannot write " + c.path + ": " + c.cause + "\n");
  }
  // The tool must not have replaced or removed the fifo.
  EXPECT_TRUE(fs::is_fifo(File("fifo.png")));
}

TEST_F(ToolTest, AFileSizeLimitFailsTheSaveAndKeepsThePreviousFile) {
  host_.Attach(emu::CameraConfig{});
  ASSERT_EQ(Run({"snap", File("shot.bmp")}).exitCode, 0);
  const auto before = ReadFile(File("shot.bmp"));
  // The earlier snapshot must exceed the 4096-byte limit below, or the second save would fit and
  // succeed.
  ASSERT_GT(before.size(), 4096u);
  // The tool under a 4 KiB file size limit, as "ulimit -f 4" sets it.
  ChildProcess child(
      {"/bin/sh", "-c", "ulimit -f 4 && exec \"$0\" \"$@\"", ORVANE_TOOL, "snap", File("shot.bmp")},
      {{"XDG_CONFIG_HOME", config_}});
  // The shell above runs the tool with $0 = ORVANE_TOOL and the remaining items as "$@"; exec
  // replaces the shell, so the limit applies to the tool and Wait returns the tool's own exit
  // code.
  EXPECT_EQ(child.Wait(30000), 1) << child.err();
  EXPECT_NE(child.err().find("orvane: cannot write " + File("shot.bmp") + ": File too large"),
            std::string::npos)
      << child.err();
  // The failed save leaves the previous file byte for byte, and no other file, partial or
  // temporary, in the directory.
  EXPECT_EQ(ReadFile(File("shot.bmp")), before);
  EXPECT_EQ(std::distance(fs::directory_iterator(files_), fs::directory_iterator{}), 1);
}

TEST_F(ToolTest, ACameraAnotherProgramHoldsIsBusyNotMissing) {
  emu::VirtualCamera* cam = host_.Attach(emu::CameraConfig{});
  ASSERT_NE(cam, nullptr);
  cam->RefuseOpens(true);  // as while another program holds it
  emu::VirtualCamera* free = host_.Attach(emu::CameraConfig{});
  ASSERT_NE(free, nullptr);
  const RunResult list = Run({"list"});
  EXPECT_EQ(list.exitCode, 0);
  EXPECT_NE(list.out.find("0  OrvaneVK7A-USB3-T2_01\n"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("(in use by another program)\n"), std::string::npos) << list.out;
  // Two newline characters mean one line per camera, with the busy one marked as in use.
  EXPECT_EQ(Count(list.out, "\n"), 2u) << list.out;
  // The free camera works; the next number is the busy one.
  EXPECT_EQ(Run({"--device", "0", "info"}).exitCode, 0);
  // Device 1 is the refusing camera: it reports busy, not the not-present error.
  const RunResult r = Run({"--device", "1", "info"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "orvane: camera 1 is busy: another program is using it\n");
  host_.Detach(*free);
  // With the free camera detached, the default device number 0 falls on the busy camera.
  const RunResult only = Run({"info"});
  EXPECT_EQ(only.exitCode, 1);
  EXPECT_EQ(only.err, "orvane: camera 0 is busy: another program is using it\n");
  cam->RefuseOpens(false);
  // Once opens are allowed again, the camera lists without the busy marker.
  EXPECT_EQ(Run({"list"}).out, "0  OrvaneVK7A-USB3-T2_01\n");
  // A camera that is simply missing is still "not present".
  EXPECT_EQ(
      Run({"--device", "1", "info"}).err,
      "orvane: Orvane_SetDeviceNumber failed: error 2 (device not present or not openable)\n");
}

// ---- Snapshots -------------------------------------------------------------------

TEST_F(ToolTest, SnapWritesTheFormatOfTheExtension) {
  emu::VirtualCamera* cam = host_.Attach(emu::CameraConfig{});
  ASSERT_NE(cam, nullptr);
  struct Case {
    std::string name;
    std::vector<std::string> extra;
    std::string magic;
  };
  // The format comes from the extension, case-insensitively as a.JPG shows, unless --format
  // overrides it as for a.img; the TIFF magic is built with an explicit length because it contains
  // a NUL byte.
  const std::vector<Case> cases = {
      {"a.png", {}, "\x89PNG"},
      {"a.bmp", {}, "BM"},
      {"a.JPG", {}, "\xFF\xD8\xFF"},
      {"a.tiff", {}, std::string("II*\0", 4)},
      {"a.img", {"--format", "png"}, "\x89PNG"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"snap", "--depth", "8"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    args.push_back(File(c.name));
    // FramesServed must grow across each run, so every save took a new frame from the camera.
    const uint64_t before = cam->FramesServed();
    const RunResult r = Run(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("saved 320 x 256, 8-bit"), std::string::npos) << r.out;
    const auto bytes = ReadFile(File(c.name));
    // Asserted first so that the prefix slice below stays in range.
    ASSERT_GE(bytes.size(), c.magic.size());
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + c.magic.size()), c.magic);
    EXPECT_GT(cam->FramesServed(), before);
  }
}

TEST_F(ToolTest, SnapOptionsReachTheCamera) {
  emu::VirtualCamera* cam = host_.Attach(emu::CameraConfig{});
  ASSERT_NE(cam, nullptr);
  const RunResult r =
      Run({"snap", "--depth", "16", "--exposure", "2", "--gain", "100", File("a.raw")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const emu::SceneParams scene = cam->CurrentScene();
  // --depth 16 gives 2 bytes per pixel and the expected exposure count scales with --exposure; the
  // raw file is bare pixels, 320 * 256 * 2 = 163840 bytes.
  EXPECT_EQ(scene.bytesPerPixel, 2u);
  EXPECT_EQ(scene.exposureCounts, 2u * 6250u);
  EXPECT_EQ(scene.gain, 100u);
  EXPECT_EQ(ReadFile(File("a.raw")).size(), 320u * 256u * 2u);
}

// ---- Registers -------------------------------------------------------------------

TEST_F(ToolTest, RegsReadAndWriteFpgaRegisters) {
  emu::VirtualCamera* cam = host_.Attach(emu::CameraConfig{});
  ASSERT_NE(cam, nullptr);
  const RunResult w = Run({"regs", "write", "fpga", "0x07", "0x5A"});
  EXPECT_EQ(w.exitCode, 0) << w.err;
  EXPECT_EQ(w.out, "fpga[0x07] <- 0x5A\n");
  EXPECT_EQ(cam->FpgaRegister(0x07), 0x5A);

  cam->SetFpgaRegister(0x07, 0xA5);
  // Decimal 7 addresses the same register as 0x07; reads print hex and decimal.
  const RunResult r = Run({"regs", "read", "fpga", "7"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "fpga[0x07] = 0xA5 (165)\n");

  // The FPGA version, low byte first (0x0107).
  EXPECT_EQ(Run({"regs", "read", "fpga", "0x10", "2"}).out,
            "fpga[0x10] = 0x07 (7)\nfpga[0x11] = 0x01 (1)\n");
}

// ---- Recording -------------------------------------------------------------------

TEST_F(ToolTest, RecordWritesAFinishedAviAndShowsProgress) {
  ASSERT_NE(host_.Attach(TimedCamera()), nullptr);
  // A one-second recording from the camera paced at 30 frames per second; progress goes to stderr
  // and the summary to stdout.
  const RunResult r = Run({"record", "--duration", "1", "--depth", "8", File("a.avi")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_GE(Count(r.err, "elapsed"), 2u) << r.err;
  EXPECT_NE(r.err.find(" fps"), std::string::npos);

  const auto avi = ReadFile(File("a.avi"));
  ASSERT_GT(avi.size(), 232u);
  EXPECT_EQ(std::string(avi.begin(), avi.begin() + 4), "RIFF");
  EXPECT_EQ(U32(avi, 4), avi.size() - 8);  // finished: the size is patched in
  // The value at offset 140 is taken as the frame count; it must be non-zero and match both the
  // summary and the last progress line.
  const uint32_t frames = U32(avi, 140);
  EXPECT_GT(frames, 0u);
  EXPECT_NE(r.out.find("recorded " + std::to_string(frames) + " frames (320 x 256"),
            std::string::npos)
      << r.out;
  // The last progress line agrees with the summary, and no line claims a
  // rate of 0.
  const auto last = r.err.rfind("elapsed");
  ASSERT_NE(last, std::string::npos);
  char count[32];
  // Formats the count as the progress line does, e.g. 30 becomes "frames     30"; the search
  // starts at the last "elapsed" line.
  std::snprintf(count, sizeof count, "frames %6u", frames);
  EXPECT_NE(r.err.find(count, last), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(" 0.0 fps"), std::string::npos) << r.err;
}

TEST_F(ToolTest, RecordFinishesTheFileOnInterrupt) {
  ASSERT_NE(host_.Attach(TimedCamera()), nullptr);
  // With --duration 0 the test ends the run itself with SIGINT; the tool must then exit 0, say
  // (interrupted) and leave a finished AVI.
  ChildProcess child({ORVANE_TOOL, "record", "--duration", "0", File("a.avi")},
                     {{"XDG_CONFIG_HOME", config_}});
  ASSERT_TRUE(child.started());
  // The second progress line comes a second after the first frame.
  ASSERT_TRUE(child.WaitUntil([&] { return Count(child.err(), "elapsed") >= 2; }, 15000))
      << child.err();
  child.Signal(SIGINT);
  EXPECT_EQ(child.Wait(15000), 0) << child.err();
  EXPECT_NE(child.out().find("(interrupted)"), std::string::npos) << child.out();
  const auto avi = ReadFile(File("a.avi"));
  ASSERT_GT(avi.size(), 232u);
  // The same finished-file check as above, plus a non-zero value at offset 48.
  EXPECT_EQ(U32(avi, 4), avi.size() - 8);
  EXPECT_GT(U32(avi, 48), 0u);
}

TEST_F(ToolTest, RecordReportsALostStream) {
  emu::VirtualCamera* cam = host_.Attach(TimedCamera());
  ASSERT_NE(cam, nullptr);
  ChildProcess child({ORVANE_TOOL, "record", "--duration", "0", File("a.avi")},
                     {{"XDG_CONFIG_HOME", config_}});
  ASSERT_TRUE(child.WaitUntil([&] { return Count(child.err(), "elapsed") >= 2; }, 15000))
      << child.err();
  // Detaching the camera mid-recording must end the run with exit 1 and the stream-lost error 13.
  host_.Detach(*cam);
  EXPECT_EQ(child.Wait(15000), 1);
  EXPECT_NE(child.err().find("orvane: frame stream lost while recording: error 13 (frame stream lost)"),
            std::string::npos)
      << child.err();
}

// Frames that keep failing end the recording with the count of frames that
// were expected and recorded, and a non-zero exit.
TEST_F(ToolTest, RecordStatesExpectedAndRecordedFramesWhenFramesFail) {
  emu::VirtualCamera* cam = host_.Attach(TimedCamera());
  ASSERT_NE(cam, nullptr);
  ChildProcess child({ORVANE_TOOL, "record", "--duration", "0", File("a.avi")},
                     {{"XDG_CONFIG_HOME", config_}});
  ASSERT_TRUE(child.WaitUntil([&] { return Count(child.err(), "elapsed") >= 2; }, 15000))
      << child.err();
  cam->InjectFault({0x22004B, -1, 1000000, platform::kErrorGenFailure});  // every pipe read
  EXPECT_EQ(child.Wait(20000), 1);
  // stderr must state the expected and recorded counts and also contain the same stream-lost error
  // as an unplug.
  EXPECT_NE(child.err().find("frames expected ("), std::string::npos) << child.err();
  EXPECT_NE(child.err().find("orvane: frame stream lost while recording: error 13"),
            std::string::npos)
      << child.err();
}

// ---- Emulation -------------------------------------------------------------------

TEST_F(ToolTest, EmulateHostsCamerasOthersCanUse) {
  // A directory of its own, separate from the one main set up, so only the emulator's cameras are
  // in it.
  const std::string dir = MakeTempDir("usb");
  ChildProcess host({ORVANE_TOOL, "emulate", "--count", "2", "--dir", dir});
  // Waits for two device-path lines on stdout, one per emulated camera.
  ASSERT_TRUE(host.WaitUntil([&] { return Count(host.out(), "\\\\?\\usb#") == 2; }, 15000))
      << host.out() << host.err();

  const RunResult list =
      RunTool({"list"}, {{"XDG_CONFIG_HOME", config_}, {"ORVANE_USB_DIR", dir}});
  EXPECT_EQ(list.out, "0  OrvaneVK7A-USB3-T2_01\n1  OrvaneVK7A-USB3-T2_02\n");

  // SIGTERM must end the emulator with exit 0 and leave dir with no entries.
  host.Signal(SIGTERM);
  EXPECT_EQ(host.Wait(15000), 0) << host.err();
  EXPECT_TRUE(fs::is_empty(dir));
}

}  // namespace
}  // namespace orvane::test
