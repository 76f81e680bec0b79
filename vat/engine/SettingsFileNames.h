#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zam {

// "Ben" + tenant number + ".ini": the workstation's settings of a tenant.
std::string WorkstationSettingsFileName(std::int32_t mandant);

// "B" + Identnummer + ".ini": a user's settings in the tenant directory. The
// Identnummer comes from the product's data; a value that is not a plain file
// name part (empty, ".", "..", a path separator, a control character) names no file.
std::optional<std::string> UserSettingsFileName(const std::string& identnummer);

} // namespace zam
