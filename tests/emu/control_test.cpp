// The command set of the virtual camera host against an in-process host,
// with the camera reached through the device channel as the SDK reaches it.
#include <gtest/gtest.h>

#include <sstream>

#include "channel_helpers.h"
#include "emu/control_commands.h"
#include "emu/control_server.h"

namespace orvane::emu::test {
namespace {

using platform::DeviceHandle;

// Splits a reply at newlines. getline drops the final newline, so "ok\n" becomes one entry and not
// two.
std::vector<std::string> Lines(const std::string& reply) {
  std::vector<std::string> out;
  std::istringstream in(reply);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The device path an "ok <index> <path>" or "ok <path>" reply announces.
std::string PathOf(const std::string& reply) {
  // Takes the path from its "\\?\" prefix up to the first newline. Without a newline the rest of
  // the reply is taken, and without a prefix the result is empty.
  const size_t at = reply.find("\\\\?\\");
  return at == std::string::npos ? std::string() : reply.substr(at, reply.find('\n') - at);
}

class ControlTest : public ::testing::Test {
 protected:
  std::string Run(const std::string& line) { return commands.Execute(line); }
  static std::vector<std::string> Enumerated() {
    return platform::EnumerateDeviceInterfaces(kDefaultInterfaceClass);
  }

  // The host is declared before the command set, so it is constructed first and still exists when
  // CommandSet is built with a reference to it.
  DeviceHost host;
  CommandSet commands{host};
};

TEST_F(ControlTest, AttachDetachAndReplugChangeWhatIsEnumerated) {
  const std::string first = PathOf(Run("attach"));
  // The arguments are a product id and a port. The reply is "ok <index> <path>" with index 1, and
  // the path shows the port in two digits as vport07.
  const std::string second = Run("attach 0x3170 7");
  EXPECT_EQ(second.rfind("ok 1 ", 0), 0u) << second;
  EXPECT_NE(PathOf(second).find("#vport07#"), std::string::npos);
  EXPECT_EQ(Enumerated(), (std::vector<std::string>{first, PathOf(second)}));

  // A port another camera holds is refused, not stolen.
  EXPECT_EQ(Run("attach 0x3170 7").rfind("error: port 7 is taken", 0), 0u);
  EXPECT_EQ(Run("replug 0 7").rfind("error: port 7 is taken", 0), 0u);
  EXPECT_EQ(Enumerated().size(), 2u);

  // replug moves camera 0 to port 9. It then enumerates after the camera attached second.
  const std::string moved = PathOf(Run("replug 0 9"));
  EXPECT_NE(moved.find("#vport09#"), std::string::npos);
  EXPECT_EQ(Enumerated(), (std::vector<std::string>{PathOf(second), moved}));

  EXPECT_EQ(Run("detach 1"), "ok\n");
  EXPECT_EQ(Enumerated(), std::vector<std::string>{moved});
  // Indexes follow the host's list: the remaining camera is 0, there is no 1.
  const auto list = Lines(Run("list"));
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0], "ok 1");
  // Each list line starts with "<index> <path> " and is followed by more fields.
  EXPECT_EQ(list[1].rfind("0 " + moved + " ", 0), 0u) << list[1];
  EXPECT_EQ(list[2], "end");
  EXPECT_EQ(Run("detach 1").rfind("error: no camera 1", 0), 0u);
}

TEST_F(ControlTest, TriggerCommandProducesOneFrame) {
  ASSERT_EQ(Run("attach").rfind("ok", 0), 0u);
  VirtualCamera& cam = *host.Cameras()[0];
  const std::string path = cam.DevicePath();
  // Triggering is refused until FPGA register 0x24 is set to 1.
  EXPECT_EQ(Run("trigger 0").rfind("error: camera 0 is not in trigger mode", 0), 0u);
  ASSERT_EQ(Run("fpga 0 0x24 1"), "ok\n");
  // fpga without a value reads the register back and answers in two-digit hex.
  EXPECT_EQ(Run("fpga 0 0x24"), "ok 0x01\n");

  auto handle = DeviceHandle::Open(path, true);
  ASSERT_NE(handle, nullptr);
  ASSERT_EQ(Control(path, 0x42, 0xC2, 0, 0).error, 0u);  // arm
  // Each trigger advances the frame counter by exactly one.
  const uint32_t before = cam.FrameCounter();
  EXPECT_EQ(Run("trigger 0"), "ok\n");
  EXPECT_EQ(cam.FrameCounter(), before + 1);
  PipeRead read(*handle, 64);
  ASSERT_TRUE(read.ov.event().Wait(3000));
  uint32_t bytes = 0;
  ASSERT_EQ(handle->GetOverlappedResult(&read.ov, &bytes, false), 0u);
  ASSERT_EQ(bytes, 64u);
  EXPECT_EQ(Le32(read.buffer.data() + 32), before & 0xFF);  // the triggered frame's tag
}

TEST_F(ControlTest, FailInjectsOnlyMatchingRequests) {
  struct Case {
    const char* command;
    std::vector<uint32_t> errors;  // of successive FPGA writes (request 0x30)
  };
  // The form is fail <cam> <request> <count> [error]. The default error is 31, the named errors
  // give the codes listed, and 48 is 0x30 in decimal. Once the count is used up, the next write
  // succeeds. Requests that do not match are never failed.
  const Case cases[] = {
      {"fail 0 0x30 2", {31, 31, 0}},     {"fail 0 48 1 timeout", {121, 0}},
      {"fail 0 control 1 87", {87, 0}},   {"fail 0 0x220020 1 not-connected", {1167, 0}},
      {"fail 0 any 1 aborted", {995, 0}}, {"fail 0 0x31 1", {0}},  // another vendor request
      {"fail 0 direct-read 1", {0}},                               // another I/O-control code
  };
  ASSERT_EQ(Run("attach").rfind("ok", 0), 0u);
  const std::string path = host.Cameras()[0]->DevicePath();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    // Faults are cleared before each case, so an unused fault from an earlier case cannot fail a
    // write here.
    ASSERT_EQ(Run("clear-faults 0"), "ok\n");
    ASSERT_EQ(Run(c.command), "ok\n");
    // Every FPGA write here is a 0x30 vendor request, sent as I/O-control 0x220020, which the log
    // names "control".
    for (uint32_t expected : c.errors) EXPECT_EQ(FpgaWrite(path, 0x07, 1), expected);
  }
}

TEST_F(ControlTest, FaultCommandsReachTheCamera) {
  ASSERT_EQ(Run("attach").rfind("ok", 0), 0u);
  const std::string path = host.Cameras()[0]->DevicePath();

  ASSERT_EQ(Run("refuse-opens 0 on"), "ok\n");
  uint32_t error = 0;
  EXPECT_EQ(DeviceHandle::Open(path, true, &error), nullptr);
  EXPECT_EQ(error, platform::kErrorSharingViolation);
  ASSERT_EQ(Run("refuse-opens 0 off"), "ok\n");
  auto handle = DeviceHandle::Open(path, true, &error);
  ASSERT_NE(handle, nullptr);

  // The values given here come back as the status fields of the next completed read, as checked
  // below.
  ASSERT_EQ(Run("status 0 1 0xC0000001 10"), "ok\n");
  ASSERT_EQ(Control(path, 0x42, 0xC2, 0, 0).error, 0u);
  PipeRead read(*handle, 64);
  ASSERT_TRUE(read.ov.event().Wait(3000));
  EXPECT_EQ(read.Status(), 0xC0000001u);
  EXPECT_EQ(read.UsbStatus(), 10u);
}

TEST_F(ControlTest, LogListsRequestsInOrderAndClears) {
  ASSERT_EQ(Run("attach").rfind("ok", 0), 0u);
  const std::string path = host.Cameras()[0]->DevicePath();
  ASSERT_EQ(FpgaWrite(path, 0x24, 0x01), 0u);
  ASSERT_EQ(FpgaWrite(path, 0x07, 0xA5), 0u);
  ASSERT_EQ(Control(path, 0xC0, 0xB0, 0, 0).error, 0u);

  const auto all = Lines(Run("log 0"));
  // One count line, three entries and "end". The count gives the number shown and the number held.
  ASSERT_EQ(all.size(), 5u);
  EXPECT_EQ(all[0], "ok 3 of 3");
  EXPECT_EQ(all[1].rfind("0 ", 0), 0u);
  // An FPGA write is a vendor request of type 0x40 with wValue 3 and wIndex 0x40, logged with the
  // full 102-byte length.
  EXPECT_NE(all[1].find(" ioctl=0x220020 name=control type=0x40 req=0x30 value=0x0003 "
                        "index=0x0040 length=102 "),
            std::string::npos)
      << all[1];
  // The data shows the three bytes sent: the register, 0x00, then the value, so 0x24, 0x00, 0x01.
  EXPECT_NE(all[1].find(" error=0 data=240001"), std::string::npos) << all[1];
  EXPECT_NE(all[2].find(" data=0700a5"), std::string::npos) << all[2];
  EXPECT_NE(all[3].find(" type=0xc0 req=0xb0 "), std::string::npos) << all[3];
  EXPECT_EQ(all[4], "end");

  // A count limits the output to the newest entries, and the count line still reports all 3 held.
  const auto last = Lines(Run("log 0 1"));
  ASSERT_EQ(last.size(), 3u);
  EXPECT_EQ(last[0], "ok 1 of 3");
  EXPECT_EQ(last[1], all[3]);

  EXPECT_EQ(Run("clear-log 0"), "ok\n");
  EXPECT_EQ(Run("log 0"), "ok 0 of 0\nend\n");
}

TEST_F(ControlTest, BadCommandsAnswerOneErrorLineAndChangeNothing) {
  struct Case {
    std::string line;
    std::string error;  // the reply starts with this
  };
  // Each reply starts with the given error text. Parsing stops before any state changes, including
  // on number overflow and on trailing garbage.
  const Case cases[] = {
      {"bogus", "error: unknown command: bogus"},
      {"list 0", "error: usage: list"},
      {"detach", "error: usage: detach <cam>"},
      {"fpga 0 1 2 3", "error: usage: fpga"},
      {"detach 1", "error: no camera 1"},
      {"detach -1", "error: no camera -1"},
      {"trigger x", "error: no camera x"},
      {"detach 99999999999999999999", "error: no camera"},
      {"attach 0x10000", "error: bad product id"},
      {"attach 0x3170 10000", "error: bad port"},
      {"fail 0 0x30 0", "error: count must be at least 1"},
      {"fail 0 0x30 1 0", "error: error code 0 does not fail a request"},
      {"fail 0 0x30 1 997", "error: error code 997"},
      {"fail 0 nothing 1", "error: bad request code: nothing"},
      {"fail 0 0x 1", "error: bad request code"},
      {"fps 0 -1", "error: bad frame rate"},
      {"fps 0 inf", "error: bad frame rate"},
      {"fps 0 5x", "error: bad frame rate"},
      {"fast 0 yes", "error: expected on or off"},
      {"fpga 0 0x100", "error: bad register"},
      {"fpga 0 1 256", "error: bad value"},
      {"eeprom 0 0x10000", "error: bad address"},
      {"trigger-every 0 3600001", "error: bad period"},
      {"truncate 0 1 -5", "error: bad byte count"},
      {"log 0 many", "error: bad entry count"},
      {"shutdown", "error: this host cannot be shut down"},
      {"list\x01", "error: control characters"},
  };
  ASSERT_EQ(Run("attach").rfind("ok", 0), 0u);
  VirtualCamera& cam = *host.Cameras()[0];
  const std::string listBefore = Run("list");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const std::string reply = Run(c.line);
    EXPECT_EQ(reply.rfind(c.error, 0), 0u) << reply;
    // Every error is exactly one line, so a client can read one line per command.
    EXPECT_EQ(std::count(reply.begin(), reply.end(), '\n'), 1);
  }
  EXPECT_EQ(Run("list"), listBefore);
  // The rejected "fpga 0 1 2 3" wrote nothing, so register 0x24 stays 0.
  EXPECT_EQ(cam.FpgaRegister(0x24), 0u);
  // No fault was left behind by a half-parsed command.
  EXPECT_EQ(FpgaWrite(cam.DevicePath(), 0x07, 1), 0u);
  // Blank lines and comment lines produce no reply at all, not even "ok".
  EXPECT_EQ(Run(""), "");
  EXPECT_EQ(Run("   # a comment"), "");
}

TEST(LineSplitterTest, SplitsChunksIntoBoundedLines) {
  struct Case {
    std::vector<std::string> chunks;
    std::vector<std::string> lines;  // "<overlong>" for a line over the limit
  };
  // big is one character over the limit, and max is exactly at it, which is still accepted.
  const std::string big(LineSplitter::kMaxLine + 1, 'x');
  const std::string max(LineSplitter::kMaxLine, 'y');
  // An overlong line is reported once, even when spread over several chunks, and is skipped up to
  // its newline. "tail" belongs to it. Text without a newline yields nothing yet, and empty lines
  // are kept.
  const Case cases[] = {
      {{"list\n"}, {"list"}},
      {{"li", "st\nlog 0", " 5\n"}, {"list", "log 0 5"}},
      {{"a\n\nb\n"}, {"a", "", "b"}},
      {{"no end yet"}, {}},
      {{max + "\n"}, {max}},
      {{big + "\nlist\n"}, {"<overlong>", "list"}},
      {{big, big, "tail\nlist\n"}, {"<overlong>", "list"}},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    LineSplitter s;
    std::vector<std::string> got;
    for (const auto& chunk : cases[i].chunks) {
      // Lines are drained after every chunk, so a line comes out as soon as its newline arrives.
      s.Feed(chunk.data(), chunk.size());
      std::string line;
      bool overlong = false;
      while (s.Next(&line, &overlong)) got.push_back(overlong ? "<overlong>" : line);
    }
    EXPECT_EQ(got, cases[i].lines);
  }
}

}  // namespace
}  // namespace orvane::emu::test
