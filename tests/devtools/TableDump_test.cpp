#include "tests/platform/paradox/ParadoxTestSupport.h"

#include "platform/paradox_writer/ParadoxWriter.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <array>
#include <cstdio>
#include <sstream>

namespace zam {
namespace {

struct DumpResult {
    int exitCode = -1;
    std::vector<std::string> lines;
};

DumpResult runDump(const std::string& arguments) {
    const std::filesystem::path program = std::filesystem::path(ZAM_BIN_DIR) / "table-dump";
    DumpResult result;
    const std::string command = "'" + program.string() + "' " + arguments + " 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return result;
    std::string output;
    std::array<char, 4096> buffer{};
    std::size_t n = 0;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        output.append(buffer.data(), n);
    const int status = ::pclose(pipe);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);)
        result.lines.push_back(line);
    return result;
}

std::string quoted(const std::filesystem::path& p) {
    return "'" + p.string() + "'";
}

class TableDump : public testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(std::filesystem::path(ZAM_BIN_DIR) / "table-dump"))
            GTEST_SKIP() << "table-dump is not built";
    }
    test::TempDir dir;
};

// Field line first, then the records in key order with exact numbers, null
// for blanks, true/false and escaped UTF-8 text.
TEST_F(TableDump, printsFieldsThenRecordsInKeyOrder) {
    TableSchema schema;
    schema.fields = {{"Schlüssel", FieldType::Long, 4},
                     {"Prozent", FieldType::Number, 8},
                     {"Bezeichnung", FieldType::Alpha, 40},
                     {"Aktiv", FieldType::Logical, 1}};
    schema.keyFieldCount = 1;
    const auto file = dir.path() / "STSTEUER.DB";
    writeParadoxTable(file, schema,
                      {{std::int64_t{2}, 0.1, std::string("Sagt \"Grüß\"\\\t"), false},
                       {std::int64_t{1}, 19.0, Value{}, true}});
    const DumpResult dump = runDump(quoted(file));
    EXPECT_EQ(dump.exitCode, 0);
    const std::vector<std::string> expected = {
        R"({"fields":[{"name":"Schlüssel","type":"I","size":4},{"name":"Prozent","type":"N","size":8},)"
        R"({"name":"Bezeichnung","type":"A","size":40},{"name":"Aktiv","type":"L","size":1}],"keyFieldCount":1})",
        R"({"Schlüssel":1,"Prozent":19,"Bezeichnung":null,"Aktiv":true})",
        R"({"Schlüssel":2,"Prozent":0.10000000000000001,"Bezeichnung":"Sagt \"Grüß\"\\\t","Aktiv":false})"};
    EXPECT_EQ(dump.lines, expected);
}

TEST_F(TableDump, followsANamedSecondaryIndex) {
    ZAM_REQUIRE_PARADOX_FIXTURES();
    const auto file = test::copyTable(dir, test::leonhad("db/CUSTOMER.DB"));
    const DumpResult dump = runDump(quoted(file) + " --index City");
    ASSERT_EQ(dump.exitCode, 0);
    ASSERT_EQ(dump.lines.size(), 21u);
    std::vector<std::string> cities;
    for (std::size_t i = 1; i < dump.lines.size(); ++i) {
        const auto at = dump.lines[i].find("\"City\":\"");
        ASSERT_NE(at, std::string::npos);
        cities.push_back(dump.lines[i].substr(at + 8, dump.lines[i].find('"', at + 8) - at - 8));
    }
    EXPECT_TRUE(std::is_sorted(cities.begin(), cities.end()));
    EXPECT_NE(cities.front(), cities.back());
}

TEST_F(TableDump, readsTheDatanormStore) {
    const auto file = dir.path() / "Artikel.tdbt";
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(
        sqlite3_exec(db,
                     "CREATE TABLE Artikel(\"Identnummer\" INTEGER PRIMARY KEY, \"Artikelnummer\" TEXT, "
                     "\"VKPreis1 Netto\" REAL);"
                     "INSERT INTO Artikel VALUES (7, 'Ä-7', 2.5), (3, NULL, 1.25);",
                     nullptr, nullptr, nullptr),
        SQLITE_OK);
    sqlite3_close(db);
    const DumpResult dump = runDump(quoted(file));
    EXPECT_EQ(dump.exitCode, 0);
    ASSERT_EQ(dump.lines.size(), 3u);
    EXPECT_EQ(dump.lines[1], R"({"Identnummer":3,"Artikelnummer":null,"VKPreis1 Netto":1.25})");
    EXPECT_EQ(dump.lines[2], R"({"Identnummer":7,"Artikelnummer":"Ä-7","VKPreis1 Netto":2.5})");
}

TEST_F(TableDump, failsWithoutOutputForAMissingTable) {
    const DumpResult dump = runDump(quoted(dir.path() / "FEHLT.DB"));
    EXPECT_NE(dump.exitCode, 0);
    EXPECT_TRUE(dump.lines.empty());
}

} // namespace
} // namespace zam
