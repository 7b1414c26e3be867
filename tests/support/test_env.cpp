/*
 * Keeps one scratch directory per test process: InitScratchDir has mkdtemp create a uniquely named
 * one under the system temp directory, MakeTempDir hands out numbered sub-directories of it, and
 * RemoveScratchDir deletes the whole tree.
 */
#include "support/test_env.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace orvane::test {
namespace {

std::string& scratch() {
  static std::string dir;
  return dir;
}

}  // namespace

void InitScratchDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "orvane-test-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  scratch() = tmpl;
}

void RemoveScratchDir() {
  std::error_code ec;
  if (!scratch().empty()) std::filesystem::remove_all(scratch(), ec);
}

const std::string& ScratchDir() { return scratch(); }

std::string MakeTempDir(const std::string& stem) {
  static std::atomic<int> counter{0};
  // The shared atomic counter makes each name unique, e.g. config-0 then files-1.
  auto dir = std::filesystem::path(scratch()) / (stem + "-" + std::to_string(counter++));
  std::filesystem::create_directories(dir);
  return dir.string();
}

}  // namespace orvane::test
