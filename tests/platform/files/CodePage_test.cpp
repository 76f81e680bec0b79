#include "platform/files/CodePage.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>
#endif

#include <memory>
#include <string>

namespace zam {
namespace {

#ifdef _WIN32
// A byte of a code page in UTF-8, as the system's converter gives it.
std::string BySystem(int codePage, unsigned char byte) {
    const char in = static_cast<char>(byte);
    wchar_t wide[4] = {};
    const int wideLength = ::MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, &in, 1, wide, 4);
    char out[8] = {};
    const int length = ::WideCharToMultiByte(CP_UTF8, 0, wide, wideLength, out, sizeof out, nullptr, nullptr);
    return wideLength > 0 && length > 0 ? std::string(out, length) : "?";
}
#else
std::string BySystem(int codePage, unsigned char byte) {
    const iconv_t cd = iconv_open("UTF-8", ("IBM" + std::to_string(codePage)).c_str());
    if (cd == reinterpret_cast<iconv_t>(-1))
        return "?";
    std::unique_ptr<void, int (*)(iconv_t)> guard(cd, iconv_close);
    char in = static_cast<char>(byte);
    char out[8] = {};
    char* inPtr = &in;
    char* outPtr = out;
    std::size_t inLeft = 1;
    std::size_t outLeft = sizeof out;
    if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<std::size_t>(-1))
        return "?";
    return std::string(out, outPtr);
}
#endif

// The DOS code pages are tables of their own, so that no system converter is
// needed; each byte reads as the system's converter reads it and writes back.
TEST(CodePage, everyByteOfTheDosCodePagesReadsAsTheSystemConverterReadsItAndBack) {
    for (const int codePage : {437, 850, 866}) {
        for (int byte = 0; byte < 256; ++byte) {
            const std::string raw(1, static_cast<char>(byte));
            const std::string utf8 = codePageToUtf8(raw, codePage);
            EXPECT_EQ(utf8, BySystem(codePage, static_cast<unsigned char>(byte)))
                << "code page " << codePage << " byte " << byte;
            EXPECT_EQ(utf8ToCodePage(utf8, codePage), raw) << "code page " << codePage << " byte " << byte;
        }
    }
}

} // namespace
} // namespace zam
