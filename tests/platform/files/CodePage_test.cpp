#include "platform/files/CodePage.h"

#include <gtest/gtest.h>

#include <iconv.h>

#include <memory>
#include <string>

namespace zam {
namespace {

// A byte of a code page in UTF-8, as the C library's converter gives it.
std::string ByIconv(const char* codePage, unsigned char byte) {
    const iconv_t cd = iconv_open("UTF-8", codePage);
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

// The DOS code pages are tables of their own, so that no system converter is
// needed; each byte reads as the C library's converter reads it and writes back.
TEST(CodePage, everyByteOfTheDosCodePagesReadsAsTheSystemConverterReadsItAndBack) {
    const struct {
        int number;
        const char* name;
    } codePages[] = {{437, "IBM437"}, {850, "IBM850"}, {866, "IBM866"}};
    for (const auto& cp : codePages) {
        for (int byte = 0; byte < 256; ++byte) {
            const std::string raw(1, static_cast<char>(byte));
            const std::string utf8 = codePageToUtf8(raw, cp.number);
            EXPECT_EQ(utf8, ByIconv(cp.name, static_cast<unsigned char>(byte)))
                << cp.name << " byte " << byte;
            EXPECT_EQ(utf8ToCodePage(utf8, cp.number), raw) << cp.name << " byte " << byte;
        }
    }
}

} // namespace
} // namespace zam
