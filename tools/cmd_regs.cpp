// regs: direct register access (FPGA byte registers, sensor registers, ROM).
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

#include "commands.h"

namespace orvane::cli {

namespace {

// One register space: how to read and write it and how wide it is.
struct RegisterSpace {
  // Matched against the second operand and used as the prefix of every printed line.
  const char* name;
  // The SDK call names that Session::Report puts in its failure message.
  const char* readCall;
  const char* writeCall;
  // Upper bounds for the parsed address and written value. The address bound also limits a read
  // count to the end of the space.
  int64_t maxAddress;
  int64_t maxValue;
  // Width of the zero padding in printed values: 2 for byte spaces, 8 for the 32-bit sensor space.
  int digits;  // hex digits of a value
  // Read returns the value with *ok 1, or *ok 0 on failure.
  int64_t (*read)(OrvaneHandle, int64_t address, int* ok);
  // Returns nonzero on success; a zero result makes the command report writeCall.
  int (*write)(OrvaneHandle, int64_t address, int64_t value);
};

const std::array<RegisterSpace, 3> kSpaces{{
    {"fpga", "Orvane_Fpga_ReadRegister", "Orvane_Fpga_WriteRegister", 0xFF, 0xFF, 2,
     [](OrvaneHandle h, int64_t a, int* ok) -> int64_t {
       *ok = 1;  // this call only clears the flag on failure
       return Orvane_Fpga_ReadRegister(h, static_cast<int>(a), ok);
     },
     [](OrvaneHandle h, int64_t a, int64_t v) {
       return Orvane_Fpga_WriteRegister(h, static_cast<int>(a), static_cast<int>(v));
     }},
    {"sensor", "Orvane_ReadRegisterEx", "Orvane_WriteRegisterEx", 0xFFFFFFFF, 0xFFFFFFFF, 8,
     [](OrvaneHandle h, int64_t a, int* ok) -> int64_t {
       // Passing through uint32_t keeps the result non-negative in int64_t, so register value
       // 0xFFFFFFFF prints as 4294967295 rather than -1.
       return static_cast<uint32_t>(Orvane_ReadRegisterEx(h, static_cast<uint32_t>(a), ok));
     },
     [](OrvaneHandle h, int64_t a, int64_t v) {
       return Orvane_WriteRegisterEx(h, static_cast<uint32_t>(a), static_cast<uint32_t>(v));
     }},
    {"rom", "Orvane_ReadSromID", "Orvane_WriteSromID", 0xFFF, 0xFF, 2,
     [](OrvaneHandle h, int64_t a, int* ok) -> int64_t {
       return Orvane_ReadSromID(h, static_cast<int>(a), ok);
     },
     [](OrvaneHandle h, int64_t a, int64_t v) {
       return Orvane_WriteSromID(h, static_cast<int>(a), static_cast<int>(v));
     }},
}};

// A linear search by exact name; an unknown name yields nullptr, which CmdRegs turns into a usage
// error.
const RegisterSpace* FindSpace(const std::string& name) {
  for (const auto& s : kSpaces)
    if (name == s.name) return &s;
  return nullptr;
}

}  // namespace

// Expects at least three operands: action, space and address. Every operand is checked before a
// session opens, so a usage error never touches the camera.
int CmdRegs(const GlobalOptions& globals, const Args& args) {
  const std::string& action = args.operands[0];
  if (action != "read" && action != "write") return UsageError("regs takes read or write");
  const RegisterSpace* space = FindSpace(args.operands[1]);
  if (space == nullptr) return UsageError("unknown register space '" + args.operands[1] + "'");
  const auto address = ParseInteger(args.operands[2], 0, space->maxAddress);
  if (!address) return UsageError("bad " + std::string(space->name) + " address " + args.operands[2]);

  int64_t value = 0;
  int64_t count = 1;
  if (action == "write") {
    if (args.operands.size() != 4) return UsageError("regs write needs a value");
    const auto v = ParseInteger(args.operands[3], 0, space->maxValue);
    if (!v) return UsageError("bad " + std::string(space->name) + " value " + args.operands[3]);
    value = *v;
  } else if (args.operands.size() == 4) {
    // The count is capped so the last read stays inside the space. For an fpga read at 0xF0 the
    // cap is 0xFF - 0xF0 + 1 = 16, ending at 0xFF.
    const auto n = ParseInteger(args.operands[3], 1, space->maxAddress - *address + 1);
    if (!n) return UsageError("bad register count " + args.operands[3]);
    count = *n;
  }

  int rc = kExitOk;
  const auto session = Session::Open(globals, true, &rc);
  if (!session) return rc;
  const OrvaneHandle h = session->handle();
  if (action == "write") {
    if (!space->write(h, *address, value)) return session->Report(space->writeCall);
    // Addresses are padded to at least two hex digits, and values to the width of their space.
    std::printf("%s[0x%02llX] <- 0x%0*llX\n", space->name, static_cast<unsigned long long>(*address),
                space->digits, static_cast<unsigned long long>(value));
    return kExitOk;
  }
  // Reads stop at the first failure, and the values already printed remain on standard output.
  for (int64_t a = *address; a < *address + count; ++a) {
    int ok = 0;
    const int64_t v = space->read(h, a, &ok);
    if (!ok) return session->Report(space->readCall);
    std::printf("%s[0x%02llX] = 0x%0*llX (%lld)\n", space->name, static_cast<unsigned long long>(a),
                space->digits, static_cast<unsigned long long>(v), static_cast<long long>(v));
  }
  return kExitOk;
}

}  // namespace orvane::cli
