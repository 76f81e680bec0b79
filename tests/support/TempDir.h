#pragma once

#include "platform/files/FileSystem.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace zam::test {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class TempDir {
public:
    TempDir()
        : m_path(createUniqueDirectory(std::filesystem::temp_directory_path(), "zam-test-")) {}
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::string& name) const { return m_path / name; }
    // With a trailing separator, the system's.
    std::string dir() const {
        return m_path.string() + static_cast<char>(std::filesystem::path::preferred_separator);
    }

private:
    std::filesystem::path m_path;
};

inline void writeBytes(const std::filesystem::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
}

inline std::string readBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace zam::test
