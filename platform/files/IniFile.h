#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace zam {

// A settings file of the Windows profile kind. Reading follows the platform's
// rules (sections and keys without regard to case, first match wins, values
// trimmed); WriteString changes one entry's value and leaves every other byte,
// writing atomically. Texts are UTF-8 in the program and code page 1252 on disk.
class TIniFile {
public:
    explicit TIniFile(std::string path);

    const std::string& FileName() const { return m_path; }

    std::string ReadString(const std::string& section, const std::string& key, const std::string& def) const;
    // Decimal, "$" or "0x" hexadecimal; anything else gives `def`.
    std::int32_t ReadInteger(const std::string& section, const std::string& key, std::int32_t def) const;
    bool SectionExists(const std::string& section) const;
    bool ValueExists(const std::string& section, const std::string& key) const;

    // Raises IniWriteError ("In <file> kann nicht geschrieben werden", and why
    // when the file is open elsewhere) when the file cannot be written or the entry could not be read back (a
    // line break anywhere; a key with blanks at its ends, with "=", or starting with ";" or
    // "["); the file is then left as it was. A value with blanks at its ends or
    // enclosed in quotes is stored in double quotes, so that it reads back as is.
    void WriteString(const std::string& section, const std::string& key, const std::string& value);
    void WriteInteger(const std::string& section, const std::string& key, std::int32_t value);

private:
    std::string m_path;
};

class IniWriteError : public std::runtime_error {
public:
    // `fileName` as UTF-8; `reason`, when given, follows the text.
    explicit IniWriteError(const std::string& fileName, const std::string& reason = {});
};

} // namespace zam
