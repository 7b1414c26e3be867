#pragma once

#include <string>

namespace orvane::test {

// The private directory this test process was given (removed at exit).
const std::string& ScratchDir();

// A fresh, empty sub-directory of ScratchDir() for one test.
std::string MakeTempDir(const std::string& stem);

}  // namespace orvane::test
