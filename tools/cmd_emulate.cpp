// emulate: host virtual cameras in the foreground (the orvane-vcamd program
// inside the tool).
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "emu/vcamd_options.h"

namespace orvane::cli {

// Hands the raw words after "emulate" to the host option parser. The copy in storage keeps the
// strings alive and writable for the char* array, which ends with a null pointer like a C main's
// argv.
int CmdEmulate(const GlobalOptions&, const Args& args) {
  std::vector<char*> argv;
  std::vector<std::string> storage = args.raw;
  for (auto& a : storage) argv.push_back(a.data());
  argv.push_back(nullptr);
  emu::HostOptions options;
  std::string error;
  const std::string program = "orvane emulate";
  if (!emu::ParseHostOptions(static_cast<int>(storage.size()), argv.data(), 0, &options, &error)) {
    // A parse error prints the message and the usage text on standard error and exits 2. --help
    // prints the usage on standard output and exits 0.
    UsageError(error);
    std::fprintf(stderr, "%s", emu::HostUsage(program).c_str());
    return kExitUsage;
  }
  if (options.help) {
    std::printf("%s", emu::HostUsage(program).c_str());
    return kExitOk;
  }
  std::fprintf(stderr, "orvane: hosting %u virtual camera(s); Ctrl-C stops\n", options.count);
  // The host's result becomes the tool's exit code.
  return emu::RunHost(options);
}

}  // namespace orvane::cli
