/*
 * Spawns a program with stdout and stderr on pipes and stdin on /dev/null, and collects its output
 * by polling both pipes. Pump does one poll-and-read round, and WaitUntil, WaitForOutput and Wait
 * repeat it against a steady-clock deadline. Wait reaps the child only after both pipes have
 * reached end of file or failed; otherwise the destructor kills and reaps it.
 */
#include "child_process.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <cstring>

extern char** environ;

namespace orvane::test {

namespace {

using Clock = std::chrono::steady_clock;

// Gives the milliseconds left until the deadline, clamped to 0 once it has passed, because poll
// treats a negative timeout as waiting forever.
int Remaining(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& args,
                           const std::map<std::string, std::string>& env) {
  int outPipe[2], errPipe[2];
  // Both pipes are close-on-exec, so the parent's ends never reach the child; the dup2 file
  // actions give the child stdout and stderr copies that stay open.
  if (::pipe2(outPipe, O_CLOEXEC) != 0) return;
  if (::pipe2(errPipe, O_CLOEXEC) != 0) {
    ::close(outPipe[0]);
    ::close(outPipe[1]);
    return;
  }
  std::vector<std::string> envStrings;
  // Inherited entries whose name appears in env are dropped and env's pairs are appended, so env
  // wins: XDG_CONFIG_HOME=/a inherited with env {XDG_CONFIG_HOME: /b} leaves only
  // XDG_CONFIG_HOME=/b.
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    if (env.count(name) == 0) envStrings.push_back(entry);
  }
  for (const auto& [name, value] : env) envStrings.push_back(name + "=" + value);
  std::vector<char*> argv, envp;
  std::vector<std::string> argStrings = args;
  for (auto& a : argStrings) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  pid_t pid = -1;
  // posix_spawn does not search PATH, so args[0] must be a path; on failure pid_ stays -1 and
  // started() is false.
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) pid_ = pid;
  posix_spawn_file_actions_destroy(&actions);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  outFd_ = outPipe[0];
  errFd_ = errPipe[0];
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (outFd_ >= 0) ::close(outFd_);
  if (errFd_ >= 0) ::close(errFd_);
}

bool ChildProcess::Pump(int timeoutMs) {
  pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
  if (outFd_ < 0 && errFd_ < 0) return false;
  if (::poll(fds, 2, timeoutMs) <= 0) return false;
  int* fdOf[2] = {&outFd_, &errFd_};
  std::string* textOf[2] = {&out_, &err_};
  for (int i = 0; i < 2; ++i) {
    if (fds[i].fd < 0 || fds[i].revents == 0) continue;
    char buf[4096];
    // A read of 0 (end of file) or an error closes that pipe and marks it -1, and poll then
    // ignores it.
    const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
    if (n > 0) {
      textOf[i]->append(buf, static_cast<size_t>(n));
    } else {
      ::close(*fdOf[i]);
      *fdOf[i] = -1;
    }
  }
  return true;
}

bool ChildProcess::WaitUntil(const std::function<bool()>& cond, int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!cond()) {
    if (!Pump(Remaining(deadline))) return cond();
  }
  return true;
}

bool ChildProcess::WaitForOutput(const std::string& needle, bool fromStderr, int timeoutMs) {
  const std::string& text = fromStderr ? err_ : out_;
  return WaitUntil([&] { return text.find(needle) != std::string::npos; }, timeoutMs);
}

int ChildProcess::Wait(int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while ((outFd_ >= 0 || errFd_ >= 0) && Remaining(deadline) > 0) Pump(Remaining(deadline));
  if (pid_ <= 0 || outFd_ >= 0 || errFd_ >= 0) return -1;  // still running: the destructor kills
  int status = 0;
  if (::waitpid(pid_, &status, 0) != pid_) return -1;
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void ChildProcess::Signal(int sig) {
  if (pid_ > 0) ::kill(pid_, sig);
}

RunResult RunTool(const std::vector<std::string>& args,
                  const std::map<std::string, std::string>& env, int timeoutMs) {
  std::vector<std::string> full{ORVANE_TOOL};
  full.insert(full.end(), args.begin(), args.end());
  ChildProcess child(full, env);
  RunResult r;
  r.exitCode = child.Wait(timeoutMs);
  r.out = child.out();
  r.err = child.err();
  return r;
}

}  // namespace orvane::test
