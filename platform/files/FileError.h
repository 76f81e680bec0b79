#pragma once

#include <stdexcept>
#include <string>
#include <system_error>

namespace zam {

// A file that cannot be read or written; what() is the German text shown to
// the user, made of the file's name and the cause. code() is the system's
// error where one caused it.
class FileError : public std::runtime_error {
public:
    FileError(std::string name, std::string cause, std::error_code code = {});

    const std::string& name() const { return m_name; }
    const std::string& cause() const { return m_cause; }
    const std::error_code& code() const { return m_code; }
    // reasonText(code()); cause() where no system error caused it.
    std::string reason() const { return m_code ? reasonText(m_code) : m_cause; }
    // The file is open elsewhere (Windows refuses to replace or write it then).
    bool inUse() const;

    // The system's text for `code`; for a file open elsewhere, its likely cause.
    static std::string reasonText(std::error_code code);

private:
    std::string m_name;
    std::string m_cause;
    std::error_code m_code;
};

} // namespace zam
