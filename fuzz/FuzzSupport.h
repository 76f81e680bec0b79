#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

// Shared by the fuzz targets: the entry point every target defines, a scratch
// directory for the files an input becomes, and the way a broken property is
// reported (an abort, which libFuzzer and the replay driver both catch).

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace zam::fuzz {

// A directory of this process, emptied for every input and removed at exit.
class ScratchDir {
public:
    static ScratchDir& instance();

    const std::filesystem::path& path() const { return m_path; }
    // Removes everything in the directory and returns its path.
    const std::filesystem::path& fresh();

private:
    ScratchDir();
    ~ScratchDir();

    std::filesystem::path m_path;
};

void writeFile(const std::filesystem::path& file, std::string_view bytes);
std::string readFile(const std::filesystem::path& file);

// Prints what went wrong and aborts.
[[noreturn]] void fail(const std::string& what);

// Reads a little-endian number and advances; zero bytes past the end.
std::uint32_t takeLe32(std::string_view& input);

} // namespace zam::fuzz
