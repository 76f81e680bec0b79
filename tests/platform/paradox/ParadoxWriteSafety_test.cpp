// What the layer writes for a record and when it refuses: one write per
// record, durable at close, and not a single write for a table that may not
// be changed.

#include "ParadoxWriteTestSupport.h"

#include "platform/files/FileError.h"
#include "platform/files/FileSystem.h"
#include "platform/files/Os.h"
#include "platform/paradox/ParadoxFile.h"
#include "platform/paradox/ParadoxStore.h"
#include "platform/table/Table.h"
#include "platform/table/TableError.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>

namespace zam {
namespace {

namespace fs = std::filesystem;

void setHeaderByte(const fs::path& file, std::size_t offset, char value) {
    std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(static_cast<std::streamoff>(offset));
    out.put(value);
}

void removeWriteBits(const fs::path& file) {
    fs::permissions(file, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
}

TEST(ParadoxRecordWrite, changedFieldsGoOutInOneWriteAndAreSyncedAtClose) {
    test::TempDir dir;
    test::writeTaxKeyTable(dir.path(), 40);
    TTable table;
    table.DatabaseName = dir.path().string();
    table.TableName = "STSTEUER.DB";
    table.Open();
    test::WriteCallCounter counter;
    int posted = 0;
    for (table.First(); !table.Eof(); table.Next(), ++posted) {
        table.Edit();
        table.FieldByName("Bezeichnung").SetAsString("geändert");
        table.FieldByName("Erlöskonto").SetAsInteger(8300);
        table.Post();
    }
    // Updates go out in groups (by count and age), at the latest at the close.
    EXPECT_LE(counter[FileWrite::Write], posted);
    EXPECT_EQ(counter[FileWrite::Sync], 0);
    table.Close();
    EXPECT_EQ(counter[FileWrite::Write], posted);
    EXPECT_EQ(counter[FileWrite::Sync], 1);
    EXPECT_EQ(counter.total(), posted + 1);

    const ParadoxFile reread = ParadoxFile::load(dir.path() / "STSTEUER.DB");
    for (std::size_t row = 0; row < reread.records().size(); ++row) {
        EXPECT_EQ(reread.readField(row, 2), Value(std::string("geändert")));
        EXPECT_EQ(reread.readField(row, 3), Value(std::int64_t{8300}));
    }
}

// On Windows the table's writer is its only writer: a program that holds the
// table open for writing (the product on a workstation) stops the change,
// which names the file and the product, while readers do not.
TEST(ParadoxRecordWrite, aTableAnotherProgramMayWriteIsRefusedOnWindowsAndReadersDoNotStopIt) {
    const bool windows = fs::path::preferred_separator == L'\\';
    test::TempDir dir;
    test::writeTaxKeyTable(dir.path(), 3);
    const fs::path file = dir.path() / "STSTEUER.DB";
    TTable table;
    table.DatabaseName = dir.path().string();
    table.TableName = "STSTEUER.DB";
    table.Open();
    std::error_code ec;
    const os::File reader = os::File::open(file, os::Open::Read, ec);
    ASSERT_FALSE(ec) << ec.message();
    const auto change = [&](const std::string& text) {
        table.First();
        table.Edit();
        table.FieldByName("Bezeichnung").SetAsString(text);
        table.Post();
    };
    {
        const os::File product = os::File::open(file, os::Open::ReadWrite, ec);
        ASSERT_FALSE(ec) << ec.message();
        bool refused = false;
        try {
            change("während das Programm offen ist");
        } catch (const std::exception& e) {
            refused = true;
            EXPECT_NE(std::string(e.what()).find(os::displayPath(file) + ": die Datei ist noch geöffnet"),
                      std::string::npos)
                << e.what();
            table.Cancel();
        }
        EXPECT_EQ(refused, windows);
    }
    change("geändert");
    table.Close();
    EXPECT_EQ(ParadoxFile::load(file).readField(0, 2), Value(std::string("geändert")));
}

// An insert cut short after its first write is rolled back from its recovery
// record at once; the rollback opens the table itself, so the store's own
// writer (the table's only writer on Windows) must not keep it out.
TEST(ParadoxRecordWrite, anInsertThatFailsAfterWritingIsRolledBackAtOnce) {
    test::TempDir dir;
    const auto file = test::writeTaxKeyTable(dir.path(), 10);
    const auto before = test::directoryContents(dir.path());
    {
        ParadoxStore store(file);
        bool failed = false;
        setFileWriteObserver([&](FileWrite kind, const fs::path& path) {
            if (kind == FileWrite::Sync && path == file && !std::exchange(failed, true))
                throw FileError("STSTEUER.DB", "Datenträger entfernt");
        });
        EXPECT_THROW(store.insert(test::taxKeyRecord(11)), TableError);
        setFileWriteObserver({});
        EXPECT_TRUE(failed);
        EXPECT_EQ(store.recordCount(), 10u);
    }
    EXPECT_EQ(test::directoryContents(dir.path()), before) << "no recovery record is left for the next open";
}

TEST(ParadoxRecordWrite, aFailedSyncAtCloseRaisesAndClosesTheTable) {
    test::TempDir dir;
    test::writeTaxKeyTable(dir.path(), 5);
    TTable table;
    table.DatabaseName = dir.path().string();
    table.TableName = "STSTEUER.DB";
    table.Open();
    table.Edit();
    table.FieldByName("Erlöskonto").SetAsInteger(8300);
    table.Post();
    setFileWriteObserver([](FileWrite kind, const fs::path& file) {
        if (kind == FileWrite::Sync)
            throw TableError(file.filename().string(), "Datenträger voll");
    });
    EXPECT_THROW(table.Close(), TableError);
    setFileWriteObserver({});
    EXPECT_FALSE(table.Active());
}

enum class Change { Update, Insert };

struct RefusalCase {
    const char* label;
    Change change;
    std::function<void(const fs::path& dir)> protect;
    std::string fileInMessage; // the file (with its directory) or table the message names
    bool withDirectory;
    std::string cause;
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.label;
}

class RefusedChange : public testing::TestWithParam<RefusalCase> {};

// Refused before the first write call: the message names the file or table
// and why, and every byte of the directory stays.
TEST_P(RefusedChange, writesNothingAndSaysWhy) {
    const RefusalCase& c = GetParam();
    test::TempDir dir;
    const auto file = test::writeTaxKeyTable(dir.path(), 10);
    c.protect(dir.path());
    const auto before = test::directoryContents(dir.path());
    test::WriteCallCounter counter;
    try {
        ParadoxStore store(file);
        if (c.change == Change::Update) {
            Record values = store.read(0);
            values[3] = std::int64_t{8300};
            store.update(0, {3}, values);
        } else {
            store.insert(test::taxKeyRecord(11));
        }
        FAIL() << "the change was not refused";
    } catch (const TableError& e) {
        const std::string named = c.withDirectory ? (dir.path() / c.fileInMessage).string() : c.fileInMessage;
        EXPECT_NE(std::string(e.what()).find(named), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find(c.cause), std::string::npos) << e.what();
    }
    EXPECT_EQ(counter.total(), 0);
    EXPECT_EQ(test::directoryContents(dir.path()), before);
}

const auto tableWithoutWriteBits = [](const fs::path& dir) { removeWriteBits(dir / "STSTEUER.DB"); };
const auto indexWithoutWriteBits = [](const fs::path& dir) { removeWriteBits(dir / "STSTEUER.XG0"); };
const auto writeProtectFlag = [](const fs::path& dir) {
    setHeaderByte(dir / "STSTEUER.DB", pxoffset::WriteProtected, 1);
};
const auto indexRebuildFlag = [](const fs::path& dir) {
    setHeaderByte(dir / "STSTEUER.DB", pxoffset::IndexUpdateRequired, 1);
};

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedChange,
    testing::Values(RefusalCase{"updateOfATableFileWithoutWriteBits", Change::Update, tableWithoutWriteBits,
                                "STSTEUER.DB", true, "ist schreibgeschützt und kann nicht geändert werden"},
                    RefusalCase{"insertIntoATableFileWithoutWriteBits", Change::Insert, tableWithoutWriteBits,
                                "STSTEUER.DB", true, "ist schreibgeschützt und kann nicht geändert werden"},
                    RefusalCase{"insertWithAnIndexFileWithoutWriteBits", Change::Insert,
                                indexWithoutWriteBits, "STSTEUER.XG0", true,
                                "ist schreibgeschützt und kann nicht geändert werden"},
                    RefusalCase{"updateOfATableFlaggedWriteProtected", Change::Update, writeProtectFlag,
                                "Die Tabelle STSTEUER.DB", false, "als schreibgeschützt markiert"},
                    RefusalCase{"insertIntoATableFlaggedWriteProtected", Change::Insert, writeProtectFlag,
                                "Die Tabelle STSTEUER.DB", false, "als schreibgeschützt markiert"},
                    RefusalCase{"updateOfATableFlaggedForAnIndexRebuild", Change::Update, indexRebuildFlag,
                                "Die Tabelle STSTEUER.DB", false, "muss neu indiziert werden"},
                    RefusalCase{"insertIntoATableFlaggedForAnIndexRebuild", Change::Insert, indexRebuildFlag,
                                "Die Tabelle STSTEUER.DB", false, "muss neu indiziert werden"}),
    [](const auto& info) { return std::string(info.param.label); });

} // namespace
} // namespace zam
