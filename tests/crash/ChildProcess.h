#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace zam::test {

// Runs a program with its standard input closed off (/dev/null) and its
// output and errors in `output`; `extraEnvironment` ("NAME=value") comes on
// top of this process's environment. Returns the wait status.
int RunProgram(const std::vector<std::string>& arguments, const std::vector<std::string>& extraEnvironment,
               const std::filesystem::path& output);

// "beendet mit 3", "durch Signal 9 beendet": for messages about a wait status.
std::string DescribeStatus(int status);

} // namespace zam::test
