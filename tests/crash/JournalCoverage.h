#pragma once

#include "support/InstallationSnapshot.h"

#include <filesystem>
#include <string>
#include <vector>

namespace zam::test {

// The values of an installation that a run left half done (`after`, lying at
// `installation`) that differ from the installation before the run and that
// no change journal in it records: table fields, created records and entries
// of settings files, each as a readable line.
std::vector<std::string> ValuesOutsideJournal(const InstallationState& before, const InstallationState& after,
                                              const std::filesystem::path& installation);

} // namespace zam::test
