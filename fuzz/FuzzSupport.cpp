/*
 * Gives the fuzz targets their files and their way to report a failure. The scratch directory is
 * created on the first call of instance, and fresh empties it while keeping its path. Errors in
 * creating it, and in writing or reading files, end in fail.
 */
#include "fuzz/FuzzSupport.h"

#include "platform/files/FileSystem.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace zam::fuzz {

namespace fs = std::filesystem;

ScratchDir::ScratchDir() {
    try {
        m_path = createUniqueDirectory(fs::temp_directory_path(), "zam-fuzz-");
    } catch (const std::exception& e) {
        fail(std::string("cannot create a scratch directory: ") + e.what());
    }
}

ScratchDir::~ScratchDir() {
    // The error code keeps remove_all from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(m_path, ec);
}

ScratchDir& ScratchDir::instance() {
    static ScratchDir dir;
    return dir;
}

const fs::path& ScratchDir::fresh() {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(m_path, ec))
        fs::remove_all(entry.path(), ec);
    return m_path;
}

void writeFile(const fs::path& file, std::string_view bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        fail("cannot write " + file.string());
}

std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        fail("cannot read " + file.string());
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void fail(const std::string& what) {
    std::fprintf(stderr, "fuzz target: %s\n", what.c_str());
    std::fflush(stderr);
    // abort runs no static destructors, so the scratch directory stays on disk after a failure.
    std::abort();
}

std::uint32_t takeLe32(std::string_view& input) {
    std::uint32_t value = 0;
    for (int i = 0; i < 4 && !input.empty(); ++i) {
        // Widened before the shift, so a high byte cannot overflow int. Input 01 02 yields 0x0201
        // and is left empty.
        value |= static_cast<std::uint32_t>(static_cast<unsigned char>(input.front())) << (8 * i);
        input.remove_prefix(1);
    }
    return value;
}

} // namespace zam::fuzz
