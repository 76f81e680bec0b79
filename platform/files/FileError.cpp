/*
 * Builds the German message of a file failure from name, cause and error code, with a text of its
 * own for a file that is in use.
 */
#include "platform/files/FileError.h"

#include <utility>

namespace zam {

namespace {

// The table layer shows files and tables alike, so both read "Tabelle '…'".
std::string describe(const std::string& name, const std::string& cause) {
    return name.empty() ? cause : "Tabelle '" + name + "': " + cause;
}

} // namespace

bool FileError::inUse() const {
    return m_code == std::errc::device_or_resource_busy;
}

std::string FileError::reasonText(std::error_code code) {
    if (code == std::errc::device_or_resource_busy)
        return "die Datei ist noch geöffnet; vielleicht ist zam varnex Handwerk noch auf einem Arbeitsplatz "
               "geöffnet";
    return code.message();
}

// The base class is initialized first, so describe() reads name and cause before they are moved
// into the members.
FileError::FileError(std::string name, std::string cause, std::error_code code)
    : std::runtime_error(describe(name, cause))
    , m_name(std::move(name))
    , m_cause(std::move(cause))
    , m_code(code) {
}

} // namespace zam
