/*
 * Builds the settings file names for a workstation and a user.
 */
#include "vat/engine/SettingsFileNames.h"

#include <algorithm>

namespace zam {

namespace {

bool IsPlainFileNamePart(const std::string& text) {
    if (text.empty() || text == "." || text == "..")
        return false;
    return std::none_of(text.begin(), text.end(), [](char c) {
        // Without the cast, bytes above 0x7F would be negative where char is signed and be refused
        // as control characters, umlauts among them.
        const auto byte = static_cast<unsigned char>(c);
        return c == '/' || c == '\\' || byte < 0x20 || byte == 0x7F;
    });
}

} // namespace

std::string WorkstationSettingsFileName(std::int32_t mandant) {
    return "Ben" + std::to_string(mandant) + ".ini";
}

std::optional<std::string> UserSettingsFileName(const std::string& identnummer) {
    // Refused rather than cleaned up, so callers must handle an empty result.
    if (!IsPlainFileNamePart(identnummer))
        return std::nullopt;
    return "B" + identnummer + ".ini";
}

} // namespace zam
