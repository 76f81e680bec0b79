#pragma once

// Demo installations for tests: generated once per test program, copied by
// each test that changes one.

#include "demo/DemoInstallation.h"

#include <filesystem>

namespace zam::test {

// The demo installation of `options` (their directory is ignored), generated on
// first use under a temporary root that is removed when the program ends.
// Tests never change it; they work on a copy.
const std::filesystem::path& sharedDemoInstallation(const DemoOptions& options);

// Copies the installation at `from` to `to`, which must not exist. The copy's
// VARNEX.INI names the copy as installation directory ("DIR"), so that nothing
// run on the copy reaches the original.
void copyInstallation(const std::filesystem::path& from, const std::filesystem::path& to);

} // namespace zam::test
