#pragma once

// Shared helpers of the Paradox tests: fixture paths, temporary copies and an
// independent second reader over pxlib.

#include "platform/paradox/ParadoxFile.h"
#include "platform/table/Value.h"
#include "support/TempDir.h"

#ifdef ZAM_HAVE_PXLIB
extern "C" {
#include <paradox.h>
}
#endif

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace zam::test {

inline std::filesystem::path paradoxFixtures() {
    return ZAM_PARADOX_FIXTURES;
}

inline std::filesystem::path leonhad(const std::string& relative) {
    return paradoxFixtures() / "leonhad+paradoxdriver/src/test/resources" / relative;
}

#define ZAM_REQUIRE_PARADOX_FIXTURES()                                                                       \
    do {                                                                                                     \
        if (!std::filesystem::is_directory(::zam::test::paradoxFixtures()))                                  \
            GTEST_SKIP() << "Paradox fixtures not present";                                                  \
    } while (0)

inline std::vector<unsigned char> fileBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeBytes(const std::filesystem::path& file, const std::vector<unsigned char>& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Copies a table file and its index files (same stem) into the directory,
// writable (the fixtures themselves are read-only).
inline std::filesystem::path copyTable(const TempDir& dir, const std::filesystem::path& dbFile) {
    for (const auto& entry : std::filesystem::directory_iterator(dbFile.parent_path())) {
        if (entry.path().stem() == dbFile.stem() && entry.path().extension() != ".MB" &&
            entry.path().extension() != ".mb") {
            const auto copy = dir.path() / entry.path().filename();
            std::filesystem::copy_file(entry.path(), copy);
            std::filesystem::permissions(copy, std::filesystem::perms::owner_write,
                                         std::filesystem::perm_options::add);
        }
    }
    return dir.path() / dbFile.filename();
}

#ifdef ZAM_HAVE_PXLIB
// One value as pxlib reads it, for the field types where pxlib is a reliable
// second reader; nullopt where it is not (blobs, and the blank long, date and
// time fields that Debian's pxlib misreads on 64-bit machines).
struct PxTable {
    struct Deleter {
        void operator()(pxdoc_t* doc) const {
            PX_close(doc);
            PX_delete(doc);
        }
    };
    std::unique_ptr<pxdoc_t, Deleter> doc;
    std::vector<char> record;

    static void quiet(pxdoc_t*, int, const char*, void*) {}

    explicit PxTable(const std::filesystem::path& file) {
        static const bool booted = (PX_boot(), true);
        (void)booted;
        pxdoc_t* raw = PX_new();
        raw->errorhandler = quiet;
        if (PX_open_file(raw, file.c_str()) < 0) {
            PX_delete(raw);
            return;
        }
        doc.reset(raw);
        PX_set_targetencoding(raw, "UTF-8");
        codePage = raw->px_head->px_doscodepage;
        record.resize(static_cast<std::size_t>(PX_get_recordsize(raw)) + 16);
    }

    bool open() const { return doc != nullptr; }
    int codePage = 0; // the table's code page as the header gives it
    int recordCount() const { return PX_get_num_records(doc.get()); }
    int fieldCount() const { return PX_get_num_fields(doc.get()); }
    pxfield_t* fields() const { return PX_get_fields(doc.get()); }

    bool load(int row) { return PX_get_record(doc.get(), row, record.data()) != nullptr; }

    std::optional<Value> field(int index) {
        int offset = 0;
        for (int i = 0; i < index; ++i)
            offset += fields()[i].px_flen;
        const pxfield_t& f = fields()[index];
        char* data = record.data() + offset;
        pxdoc_t* d = doc.get();
        switch (f.px_ftype) {
        case pxfAlpha: {
            char* text = nullptr;
            const int rc = PX_get_data_alpha(d, data, f.px_flen, &text);
            if (rc <= 0)
                return rc == 0 ? std::optional<Value>(Value{}) : std::nullopt;
            std::string s(text);
            d->free(d, text);
            // Without a code page in the header pxlib hands over the raw bytes.
            return Value{codePage == 0 ? codePageToUtf8(s, 0) : s};
        }
        case pxfShort: {
            short v = 0;
            const int rc = PX_get_data_short(d, data, f.px_flen, &v);
            return rc > 0 ? Value{std::int64_t{v}} : Value{};
        }
        case pxfLong:
        case pxfAutoInc:
        case pxfDate:
        case pxfTime: {
            long v = 0;
            const int rc = PX_get_data_long(d, data, f.px_flen, &v);
            if (rc <= 0)
                return std::nullopt;
            return Value{std::int64_t{v}};
        }
        case pxfNumber:
        case pxfCurrency:
        case pxfTimestamp: {
            double v = 0;
            const int rc = PX_get_data_double(d, data, f.px_flen, &v);
            return rc > 0 ? Value{v} : Value{};
        }
        case pxfLogical: {
            char v = 0;
            const int rc = PX_get_data_byte(d, data, f.px_flen, &v);
            return rc > 0 ? Value{v != 0} : Value{};
        }
        case pxfBytes: {
            char* bytes = nullptr;
            const int rc = PX_get_data_bytes(d, data, f.px_flen, &bytes);
            if (rc <= 0 || !bytes)
                return rc == 0 ? std::optional<Value>(Value{}) : std::nullopt;
            std::string s(bytes, bytes + f.px_flen);
            d->free(d, bytes);
            return Value{s};
        }
        case pxfBCD: {
            char* text = nullptr;
            const int rc = PX_get_data_bcd(d, reinterpret_cast<unsigned char*>(data), f.px_fdc, &text);
            if (rc <= 0 || !text)
                return rc == 0 ? std::optional<Value>(Value{}) : std::nullopt;
            char* end = nullptr;
            const double v = std::strtod(text, &end);
            const bool clean = *end == '\0';
            d->free(d, text);
            return clean ? std::optional<Value>(Value{v}) : std::nullopt;
        }
        default:
            return std::nullopt;
        }
    }
};
#endif // ZAM_HAVE_PXLIB

} // namespace zam::test
