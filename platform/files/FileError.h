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
    // The system's text for code(); cause() where no system error caused it.
    std::string reason() const { return m_code ? m_code.message() : m_cause; }

private:
    std::string m_name;
    std::string m_cause;
    std::error_code m_code;
};

} // namespace zam
