#pragma once

// This workstation's name and clock as the files of a run show them, and the
// program file running.

#include <string>

namespace zam {

// The host name; "unbekannt" when it cannot be found.
std::string workstationName();
// The host name fit for a file name: "/", "\" and blanks become "_".
std::string workstationFileName();

// The running program's file as UTF-8 text; empty when the system does not tell.
std::string programFile();

// The local time now as "16.12.2026 09:12:01", for texts and lock files.
std::string displayTimeNow();
// The local time now as "2026-12-16_09-12-01", for file names that sort by time.
std::string fileNameTimeNow();

} // namespace zam
