// orvane-vcamd: hosts virtual cameras for development, demos and tests.
#include <cstdio>
#include <string>

#include "emu/vcamd_options.h"

int main(int argc, char** argv) {
  orvane::emu::HostOptions options;
  std::string error;
  // Options are read from argv[1] on; a parse error prints the message and then the usage text to
  // standard error, and exits with status 2.
  if (!orvane::emu::ParseHostOptions(argc, argv, 1, &options, &error)) {
    std::fprintf(stderr, "%s\n%s", error.c_str(), orvane::emu::HostUsage(argv[0]).c_str());
    return 2;
  }
  if (options.help) {
    std::printf("%s", orvane::emu::HostUsage(argv[0]).c_str());
    return 0;
  }
  // The host's result becomes the exit status.
  return orvane::emu::RunHost(options);
}
