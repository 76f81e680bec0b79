#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace zam {

class TDMMain;

// The files a run over `mandanten` may change, each existing file once and in
// a stable order: every file under each tenant's directory (its tables and
// index files, the users' settings files, the Datanorm store), the tenant
// table's files in the system directory and this workstation's settings file
// of each tenant. A backup or a private copy of them holds all a run touches.
std::vector<std::filesystem::path> FilesARunMayChange(const TDMMain& main,
                                                      const std::vector<std::int32_t>& mandanten);

} // namespace zam
