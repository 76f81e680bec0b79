#pragma once

#include <stdexcept>
#include <string>

namespace zam {

// A file that cannot be read or written; what() is the German text shown to
// the user, made of the file's name and the cause.
class FileError : public std::runtime_error {
public:
    FileError(std::string name, std::string cause);

    const std::string& name() const { return m_name; }
    const std::string& cause() const { return m_cause; }

private:
    std::string m_name;
    std::string m_cause;
};

} // namespace zam
