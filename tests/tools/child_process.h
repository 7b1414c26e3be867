// Runs the orvane tool as a child process with its output captured, for the
// end-to-end tests. Every wait is bounded; a child still running when its
// object goes away is killed and reaped.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace orvane::test {

class ChildProcess {
 public:
  // Starts `args` (args[0] is the program path) with the test process's
  // environment plus `env`.
  explicit ChildProcess(const std::vector<std::string>& args,
                        const std::map<std::string, std::string>& env = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  // Reads output until `needle` has appeared on stdout (or stderr when
  // fromStderr), the child closed its output, or timeoutMs passed.
  bool WaitForOutput(const std::string& needle, bool fromStderr, int timeoutMs);
  // Reads all output until the child ends; returns its exit code, or -1 when
  // it did not end within timeoutMs (it is killed then) or died by a signal.
  int Wait(int timeoutMs);
  // Reads output until cond() holds (checked after every read), the child
  // closed its output, or timeoutMs passed; returns cond().
  bool WaitUntil(const std::function<bool()>& cond, int timeoutMs);
  void Signal(int sig);

  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }

 private:
  // One poll round over the open pipes; false when both are closed or the
  // time is up.
  bool Pump(int timeoutMs);

  pid_t pid_ = -1;
  int outFd_ = -1;
  int errFd_ = -1;
  std::string out_;
  std::string err_;
};

struct RunResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Runs the tool with `args` to its end (at most timeoutMs).
RunResult RunTool(const std::vector<std::string>& args,
                  const std::map<std::string, std::string>& env = {}, int timeoutMs = 30000);

}  // namespace orvane::test
