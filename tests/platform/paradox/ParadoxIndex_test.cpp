// Index files rebuilt from engine-written tables, compared with the engine's own.

#include "ParadoxTestSupport.h"

#include "platform/paradox/IndexCatalog.h"
#include "platform/paradox/ParadoxFile.h"
#include "platform/paradox/ParadoxIndex.h"
#include "platform/paradox/ParadoxIndexBuilder.h"
#include "platform/paradox_writer/ParadoxWriter.h"
#include "platform/table/TableError.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <sstream>

namespace zam {
namespace {

namespace fs = std::filesystem;
using test::fileBytes;
using test::paradoxFixtures;
using test::TempDir;

// Directories relative to paradoxFixtures(); the tests append a subfolder or a table name to them.
const std::string Onyx =
    "obiba+onyx/onyx-modules/jade/instrument-parent/interface-gripstrength-jtech/src/test/resources/db";
const std::string Leonhad = "leonhad+paradoxdriver/src/test/resources";
const std::string Aquatox = "WarrenPinnacle+AQUATOX3.1plus";

// Engine-written tables whose index files are all present.
struct Family {
    // Relative to paradoxFixtures(). The same table name can occur under two directories
    // (CUSTOMER.DB does), so dir and table together identify a family.
    std::string dir;
    std::string table;
    // Order matters: the .X files must stand in the order in which readSecondaryIndexes returns
    // their definitions, because the fresh-build test pairs the two lists by position.
    std::vector<std::string> indexFiles;
};

const std::vector<Family>& families() {
    // Built on the first call, when the path constants above have already been constructed.
    // AREACODES has to stay the first entry: several tests take families().front() and then open
    // AREACODES.PX, .XG0 or .YG0 by name.
    static const std::vector<Family> list{
        {Leonhad + "/db", "AREACODES.DB", {"AREACODES.PX", "AREACODES.XG0", "AREACODES.YG0"}},
        {Leonhad + "/db", "CUSTOMER.DB", {"CUSTOMER.PX", "CUSTOMER.X06", "CUSTOMER.Y06"}},
        {"teverett+paradoxReader/src/test/resources/examples",
         "CUSTOMER.DB",
         {"CUSTOMER.PX", "CUSTOMER.X06", "CUSTOMER.Y06"}},
        {Leonhad + "/db", "ORDERS.DB", {"ORDERS.PX"}},
        {Leonhad + "/db", "GENERAL.DB", {"GENERAL.PX"}},
        {Leonhad + "/db", "HERCULES.DB", {"HERCULES.PX"}},
        {Leonhad + "/db", "SERVER.DB", {"SERVER.PX"}},
        {Leonhad + "/geog", "County.DB", {"County.PX"}},
        {Leonhad + "/geog", "tblAC.DB", {"tblAC.PX"}},
        {Leonhad + "/geog", "tblsttes.DB", {"tblsttes.PX"}},
        {Leonhad + "/joins", "C.DB", {"C.PX", "C.X02", "C.Y02", "C.X03", "C.Y03"}},
        {Leonhad + "/joins", "fk4.db", {"fk4.px", "fk4.XG0", "fk4.YG0"}},
        {Leonhad + "/joins",
         "multiple.db",
         {"multiple.PX", "multiple.X02", "multiple.Y02", "multiple.X04", "multiple.Y04"}},
        {Leonhad + "/fields", "long.db", {"long.px"}},
        {Aquatox, "LOAD3.DB", {"LOAD3.PX"}},
        {Aquatox, "LOAD4.DB", {"LOAD4.PX"}},
        {Aquatox, "LOAD6.DB", {"LOAD6.PX"}},
        {Aquatox, "Load7.db", {"Load7.PX"}},
        {Aquatox, "LoadHourI.db", {"LoadHourI.PX"}},
        {Aquatox, "REMNFORM.DB", {"REMNFORM.PX"}},
        {Aquatox, "SITEFORM.DB", {"SITEFORM.PX"}},
        {Aquatox, "tempedit.db", {"tempedit.px"}},
        {Onyx, "ZContact.DB", {"ZContact.PX", "ZContact.X02", "ZContact.Y02"}},
        {Onyx, "ZExam.DB", {"ZExam.PX", "ZExam.X02", "ZExam.Y02"}},
        {Onyx,
         "ZIncident.DB",
         {"ZIncident.PX", "ZIncident.X02", "ZIncident.Y02", "ZIncident.XG0", "ZIncident.YG0"}},
        {Onyx,
         "ZNarrativeCustom.DB",
         {"ZNarrativeCustom.PX", "ZNarrativeCustom.XG0", "ZNarrativeCustom.YG0"}},
        {Onyx,
         "ZPatient.DB",
         {"ZPatient.PX", "ZPatient.XG0", "ZPatient.YG0", "ZPatient.XG1", "ZPatient.YG1"}},
        {Onyx,
         "ZProtocol.DB",
         {"ZProtocol.PX", "ZProtocol.X02", "ZProtocol.Y02", "ZProtocol.XG0", "ZProtocol.YG0"}},
    };
    return list;
}

// Reads a 16-bit number stored low byte first: the bytes 0x2A 0x01 give 0x012A. There is no bounds
// check, so at + 1 must lie inside b.
std::uint16_t le16(const std::vector<unsigned char>& b, std::size_t at) {
    return std::uint16_t(b[at] | (b[at + 1] << 8));
}

// Zeroes what the format treats as free space: the bytes after the last
// record of each block, where the engine leaves what earlier records left.
std::vector<unsigned char> liveBytes(std::vector<unsigned char> b) {
    // Everything needed to find the blocks comes from the start of the header: record size at 0,
    // header size at 2, block size in KB at 5. The header itself is never cleared, so header
    // differences still show in a comparison.
    const std::size_t headerSize = le16(b, 2);
    const std::size_t recordSize = le16(b, 0);
    const std::size_t blockSize = b[5] * 1024u;
    // Each block begins with six bytes of its own. The loop stops when fewer than that remain, so
    // a tail too short for a block header is left as it is.
    for (std::size_t at = headerSize; at + 6 <= b.size(); at += blockSize) {
        // Offset of the block's last record, counted from the end of the six-byte block header. It
        // has to be read as signed, because a negative value marks a block without records.
        const auto add = static_cast<std::int16_t>(le16(b, at + 4));
        // With 60-byte records, an offset of 120 means that the third record is the last: 6 + (120
        // / 60 + 1) * 60 = 186 bytes in use. The sign is tested first because dividing by the
        // unsigned recordSize would turn a negative offset into a huge number.
        const std::size_t used = add < 0 ? 6 : 6 + (add / recordSize + 1) * recordSize;
        // Both ends are clamped to the file size, since the last block may be cut short or its
        // offset may point past the end.
        std::fill(b.begin() + static_cast<std::ptrdiff_t>(std::min(b.size(), at + used)),
                  b.begin() + static_cast<std::ptrdiff_t>(std::min(b.size(), at + blockSize)), 0);
    }
    return b;
}

// Text for a failed comparison: a size mismatch first, then at most twelve differing bytes within
// the common length. Two vectors that differ only in length therefore yield just the size part,
// and equal ones an empty string.
std::string differences(const std::vector<unsigned char>& ours, const std::vector<unsigned char>& engine) {
    std::ostringstream out;
    if (ours.size() != engine.size())
        out << "size " << ours.size() << " != " << engine.size() << "; ";
    int shown = 0;
    for (std::size_t i = 0; i < std::min(ours.size(), engine.size()) && shown < 12; ++i) {
        if (ours[i] != engine[i]) {
            // Offsets and values are printed in hex. The int casts make the bytes appear as
            // numbers instead of characters, and std::dec puts the stream back afterwards.
            out << std::hex << "0x" << i << ": " << int(ours[i]) << "!=" << int(engine[i]) << "; "
                << std::dec;
            ++shown;
        }
    }
    return out.str();
}

// Copies a table and its index files, writable (the fixtures are read-only).
fs::path copyFamily(const TempDir& dir, const Family& family) {
    // The table travels in the same list as its index files, so all of them land side by side
    // under their original names, which is how the index functions find them from the table's
    // path. The returned path is valid only as long as the caller's TempDir lives.
    const fs::path source = paradoxFixtures() / family.dir;
    std::vector<std::string> files = family.indexFiles;
    files.push_back(family.table);
    for (const std::string& f : files) {
        fs::copy_file(source / f, dir.path() / f);
        // Adds the one permission bit and keeps the others; without it a rebuild would meet
        // read-only files.
        fs::permissions(dir.path() / f, fs::perms::owner_write, fs::perm_options::add);
    }
    return dir.path() / family.table;
}

bool isSecondaryFile(const std::string& name) {
    // Looks at the first letter after the dot: .XG0 and .x06 count, .PX and .YG0 do not. A .Y file
    // is therefore reached only through its .X file. The name must have an extension.
    return std::toupper(static_cast<unsigned char>(fs::path(name).extension().string()[1])) == 'X';
}

std::string companion(std::string x) {
    // The third character from the end is the first letter of a three-letter extension:
    // AREACODES.XG0 becomes AREACODES.YG0. Upper or lower case is kept, so that the result matches
    // the file's real spelling on a case-sensitive file system.
    char& c = x[x.size() - 3];
    c = c == 'x' ? 'y' : 'Y';
    return x;
}

// The engine's files are in place when the rebuild starts, so header values that cannot be derived
// from the table can be carried over. That is why whole headers are compared here, while the fresh
// build further down has to exclude some ranges.
TEST(ParadoxIndexRebuild, rebuildingOverTheEnginesFilesReproducesEveryLiveByte) {
    ZAM_REQUIRE_PARADOX_FIXTURES();
    for (const Family& family : families()) {
        SCOPED_TRACE(family.dir + "/" + family.table);
        TempDir dir;
        const fs::path table = copyFamily(dir, family);
        // A throw here ends the whole test, so the families after the failing one are not checked
        // in that run.
        ASSERT_NO_THROW(rebuildIndexFiles(table));
        for (const std::string& f : family.indexFiles) {
            const auto ours = liveBytes(fileBytes(dir.path() / f));
            const auto engine = liveBytes(fileBytes(paradoxFixtures() / family.dir / f));
            EXPECT_TRUE(ours == engine) << f << ": " << differences(ours, engine);
        }
    }
}

// Header bytes that the engine fills from its own state rather than from the
// table, so that a freshly built file cannot match them.
struct EngineBytes {
    // Offset from the start of the file, inclusive.
    std::size_t from;
    std::size_t to; // exclusive
};

std::vector<EngineBytes> engineHeaderBytes(const std::vector<unsigned char>& engine) {
    // Byte 4 holds the kind of file. Kinds 1, 4 and 7 have the short header, whose per-field part
    // starts at 0x58; the others share the longer layout of tables, where it starts at 0x78. The
    // volatile ranges differ accordingly.
    const bool dataLike = engine[4] != 1 && engine[4] != 4 && engine[4] != 7;
    // The field count, which shifts everything behind the two-bytes-per-field array. Neither this
    // value nor byte 0x39 lies in a range that gets blanked, so a wrong one in our file still
    // fails the comparison.
    const std::size_t nf = le16(engine, 0x21);
    // The space reserved for the stored name depends on the value at 0x39.
    const std::size_t nameBytes = engine[0x39] >= 0x0C ? 261 : 79;
    std::vector<EngineBytes> ranges{
        {0x12, 0x14}, // a counter of header writes
        {0x30, 0x38}, // memory pointers saved with the header
        {0x49, 0x4D}, // a counter (the table's autoincrement value in tables)
    };
    if (dataLike) {
        // For three fields and the long name, pointers is 0x78 + 6 = 0x7E, and the last range
        // below runs from 0x7E to 0x7E + 4 + 12 + 261 = 0x193.
        const std::size_t pointers = 0x78 + 2 * nf;
        ranges.push_back({0x16, 0x1E}); // memory pointers
        ranges.push_back({0x2D, 0x30}); // own change count; the table's two when the index was last written
        ranges.push_back({0x60, 0x66}); // file time; highest field id handed out
        ranges.push_back(
            {pointers, pointers + 4 + 4 * nf + nameBytes}); // pointers; name the file was created under
    } else {
        // For one field and the long name the range is 0x5A to 0x163. The short header has a
        // single pointer here instead of one more per field.
        const std::size_t pointer = 0x58 + 2 * nf;
        ranges.push_back({0x2C, 0x2D}); // the table's change count when the index was last written
        ranges.push_back({pointer, pointer + 4 + nameBytes}); // pointer; name the file was created under
    }
    return ranges;
}

// Writes in place without checking bounds: each range must end inside b.
void blankEngineBytes(std::vector<unsigned char>& b, const std::vector<EngineBytes>& ranges) {
    for (const EngineBytes& r : ranges)
        std::fill(b.begin() + static_cast<std::ptrdiff_t>(r.from),
                  b.begin() + static_cast<std::ptrdiff_t>(r.to), 0);
}

// Masks both files the same way, free space first and then the engine's own header ranges, and
// requires the rest to be identical.
void expectEqualApartFromEngineBytes(std::vector<unsigned char> ours, const fs::path& engineFile) {
    std::vector<unsigned char> engine = liveBytes(fileBytes(engineFile));
    ours = liveBytes(std::move(ours));
    // Has to come before the blanking, because the ranges are computed from the engine's file and
    // would run past the end of a shorter one of ours. A mismatch leaves only this helper; the
    // calling test goes on with the next file.
    ASSERT_EQ(ours.size(), engine.size()) << engineFile.filename();
    const auto ranges = engineHeaderBytes(engine);
    blankEngineBytes(ours, ranges);
    blankEngineBytes(engine, ranges);
    EXPECT_TRUE(ours == engine) << engineFile.filename() << ": " << differences(ours, engine);
}

// Works on images in memory and reads the fixtures directly, so no copy is needed. The definitions
// of the secondary indexes are read from the engine's .X files and fed back into the builder,
// whose output must then match those same files.
TEST(ParadoxIndexBuild, freshIndexFilesDifferFromTheEnginesOnlyInTheEnginesOwnCounters) {
    ZAM_REQUIRE_PARADOX_FIXTURES();
    for (const Family& family : families()) {
        SCOPED_TRACE(family.dir + "/" + family.table);
        const fs::path dir = paradoxFixtures() / family.dir;
        const ParadoxFile table = ParadoxFile::load(dir / family.table);
        const std::vector<IndexDef> onDisk = readSecondaryIndexes(dir / family.table, table.schema());
        // Position in onDisk, advanced once for each .X file of the family.
        std::size_t next = 0;
        for (const std::string& f : family.indexFiles) {
            // The block size of .PX and .Y files is a setting of the engine.
            const int engineBlockKb = fileBytes(dir / f)[5];
            // Picks the .PX file, the one name ending in X that is not secondary. Names of .Y
            // files match neither branch and are checked together with their .X file.
            if (!isSecondaryFile(f) && std::toupper(static_cast<unsigned char>(f.back())) == 'X') {
                expectEqualApartFromEngineBytes(buildPrimaryIndex(table, {f, nullptr, engineBlockKb}),
                                                dir / f);
            } else if (isSecondaryFile(f)) {
                // Guards the access below when fewer definitions were read than the family lists
                // .X files.
                ASSERT_LT(next, onDisk.size());
                const IndexDef& def = onDisk[next++];
                // Taken from the file name and not from the number of fields: .XG0 gives true,
                // .X06 false. The two can disagree, as the index "ste" of AREACODES covers a
                // single field but lives in an .XG0 file.
                const bool composite = std::toupper(static_cast<unsigned char>(f[f.size() - 2])) == 'G';
                const SecondaryIndexLayout definition{def.name, def.fields, composite, def.caseInsensitive,
                                                      true};
                const std::string y = companion(f);
                // One call yields both halves of the pair. Only the .Y file is given a block size,
                // read from the engine's own .Y file.
                const auto images =
                    buildSecondaryIndex(table, definition, {f}, {y, nullptr, fileBytes(dir / y)[5]});
                expectEqualApartFromEngineBytes(images.x, dir / f);
                expectEqualApartFromEngineBytes(images.y, dir / y);
            }
        }
    }
}

// An index tree walked from its root: the leaves' entries (key, block,
// count) in tree order and the number of entries in each leaf block.
struct TreeContent {
    // Whole leaf records in key order, each recordSize bytes long.
    std::vector<std::vector<unsigned char>> entries;
    // Kept apart from the entries, because two trees can hold the same entries and still split
    // them differently over the leaves.
    std::vector<std::size_t> leafSizes;
};

// Descends from block, with level counting down to 1 at the leaves. Children are visited in the
// order of their entries, so out is filled in key order wherever the blocks lie in the file.
void collectLeaves(const std::vector<unsigned char>& f, std::uint16_t block, int level, TreeContent& out) {
    const std::size_t recordSize = le16(f, 0);
    // Block numbers start at 1. With a 2048-byte header and 2 KB blocks, block 3 begins at 2048 +
    // 2 * 2048 = 6144.
    const std::size_t at = le16(f, 2) + (block - 1u) * f[5] * 1024u;
    // The same count as in liveBytes: the offset of the last record divided by the record size,
    // plus one. It relies on the block holding at least one entry.
    const std::size_t n = static_cast<std::int16_t>(le16(f, at + 4)) / recordSize + 1;
    if (level == 1)
        out.leafSizes.push_back(n);
    for (std::size_t i = 0; i < n; ++i) {
        const auto* rec = f.data() + at + 6 + i * recordSize;
        if (level == 1) {
            out.entries.emplace_back(rec, rec + recordSize);
        } else {
            // An entry ends in six bytes after the key, the first two being the child's block
            // number, high byte first and with the top bit flipped. The bytes 0x80 0x03 therefore
            // mean block 3.
            const auto child =
                static_cast<std::uint16_t>(((rec[recordSize - 6] << 8) | rec[recordSize - 5]) ^ 0x8000);
            collectLeaves(f, child, level - 1, out);
        }
    }
}

TreeContent treeContent(const std::vector<unsigned char>& f) {
    TreeContent out;
    // Byte 0x20 holds the number of levels and 0x1E the root block. With zero levels there is no
    // root to follow, and the result stays empty.
    if (f[0x20] > 0)
        collectLeaves(f, le16(f, 0x1E), f[0x20], out);
    return out;
}

// Older engines place the root between the leaves (ZIPCODES) or cut the last
// block short and leave stale bytes (AREACODE); the tree's content must agree.
TEST(ParadoxIndexBuild, primaryIndexesOfOlderEnginesHoldTheSameTree) {
    ZAM_REQUIRE_PARADOX_FIXTURES();
    const std::vector<std::pair<std::string, std::string>> cases{
        {"areas/ZIPCODES.DB", "areas/ZIPCODES.PX"}, // two levels
        {"db/AREACODE.DB", "db/AREACODE.PX"},
    };
    for (const auto& [db, px] : cases) {
        SCOPED_TRACE(db);
        const auto engine = fileBytes(test::leonhad(px));
        // The builder gets only a name and uses its defaults for the rest. The name need not match
        // the fixture, since headers are not compared as a whole here.
        const auto ours = buildPrimaryIndex(ParadoxFile::load(test::leonhad(db)), {"X.PX"});
        EXPECT_EQ(ours[0x20], engine[0x20]) << "levels";
        EXPECT_EQ(le16(ours, 6), le16(engine, 6)) << "entries";
        const TreeContent o = treeContent(ours);
        const TreeContent e = treeContent(engine);
        // Entries contain the number of the data block they point to, so this also compares how
        // each key is tied to the table's blocks.
        EXPECT_EQ(o.entries, e.entries);
        EXPECT_EQ(o.leafSizes, e.leafSizes);
    }
}

TEST(ParadoxIndexRead, secondaryIndexesComeWithNameFieldsAndCase) {
    ZAM_REQUIRE_PARADOX_FIXTURES();
    struct Case {
        std::string table;
        std::vector<IndexDef> expected;
    };
    // Field numbers count from 0, while the digits of an extension count from 1: PatientID, kept
    // in ZIncident.X02, is expected as {1}. The order within a table counts too, for example .XG0
    // before .XG1 for ZPatient. ORDERS has only a primary index and must give an empty list, not
    // an error.
    const std::vector<Case> cases{
        {Leonhad + "/db/AREACODES.DB", {{"ste", {1}, true}}},
        {Leonhad + "/db/CUSTOMER.DB", {{"City", {5}, false}}},
        {Leonhad + "/joins/fk4.db", {{"reference", {1, 3}, false}}},
        {Onyx + "/ZPatient.DB", {{"LastFirst", {3, 1, 2}, true}, {"FirstLast", {1, 2, 3}, true}}},
        {Onyx + "/ZIncident.DB", {{"PatientID", {1}, false}, {"Name", {2}, true}}},
        {Onyx + "/ZNarrativeCustom.DB", {{"ListOrder", {1, 2}, false}}},
        {Leonhad + "/db/ORDERS.DB", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        const fs::path file = paradoxFixtures() / c.table;
        const auto found = readSecondaryIndexes(file, ParadoxFile::load(file).schema());
        // Ends the test on a mismatch, because the loop below uses the same position in both
        // lists.
        ASSERT_EQ(found.size(), c.expected.size());
        for (std::size_t i = 0; i < found.size(); ++i) {
            EXPECT_EQ(found[i].name, c.expected[i].name);
            EXPECT_EQ(found[i].fields, c.expected[i].fields);
            EXPECT_EQ(found[i].caseInsensitive, c.expected[i].caseInsensitive);
        }
    }
}

TEST(ParadoxIndexRead, indexFilesAreFoundWhateverTheirLetterCase) {
    ZAM_REQUIRE_PARADOX_FIXTURES();
    TempDir dir;
    const fs::path source = test::leonhad("db");
    // Four files with four different spellings, so no index file can be found by just swapping the
    // extension of the table's name.
    fs::copy_file(source / "AREACODES.DB", dir.path() / "areacodes.db");
    fs::copy_file(source / "AREACODES.XG0", dir.path() / "AreaCodes.xg0");
    fs::copy_file(source / "AREACODES.YG0", dir.path() / "AREACODES.Yg0");
    fs::copy_file(source / "AREACODES.PX", dir.path() / "areaCODES.Px");
    const fs::path table = dir.path() / "areacodes.db";
    const auto found = readSecondaryIndexes(table, ParadoxFile::load(table).schema());
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].name, "ste");

    // The copies come from read-only fixtures and have to be replaceable before the rebuild;
    // reading them above did not need this.
    for (const auto& entry : fs::directory_iterator(dir.path()))
        fs::permissions(entry.path(), fs::perms::owner_write, fs::perm_options::add);
    rebuildIndexFiles(table);
    // On a case-sensitive file system, writing AREACODES.XG0 beside AreaCodes.xg0 would raise the
    // count to five.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 4)
        << "no second spelling written";
    EXPECT_EQ(liveBytes(fileBytes(dir.path() / "AREACODES.Yg0")),
              liveBytes(fileBytes(source / "AREACODES.YG0")));
    EXPECT_EQ(liveBytes(fileBytes(dir.path() / "areaCODES.Px")),
              liveBytes(fileBytes(source / "AREACODES.PX")));
}

TEST(ParadoxIndexRead, aDamagedIndexFileIsReportedByItsName) {
    ZAM_REQUIRE_PARADOX_FIXTURES();
    struct Case {
        std::string what;
        std::function<void(std::vector<unsigned char>&)> damage;
    };
    // The 16-bit values at 0x66 and 0x68 are offsets counted from 0x58, leading to the list of
    // field numbers and to the index name. Setting the first to 0xFFFF puts the list at 0x10057,
    // beyond the header. A length of 0x50 ends the file before that area even begins.
    const std::vector<Case> cases{
        {"cut short", [](std::vector<unsigned char>& b) { b.resize(0x50); }},
        {"not an index", [](std::vector<unsigned char>& b) { b[4] = 0x36; }},
        {"field list outside the header", [](std::vector<unsigned char>& b) { b[0x66] = b[0x67] = 0xFF; }},
        {"field number beyond the table", [](std::vector<unsigned char>& b) { b[0x58 + le16(b, 0x66)] = 9; }},
        {"no index name", [](std::vector<unsigned char>& b) { b[0x58 + le16(b, 0x68)] = 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        // A fresh copy for each case, so that one kind of damage does not carry over into the
        // next.
        const fs::path table = copyFamily(dir, families().front());
        auto xg0 = fileBytes(dir.path() / "AREACODES.XG0");
        c.damage(xg0);
        test::writeBytes(dir.path() / "AREACODES.XG0", xg0);
        try {
            readSecondaryIndexes(table, ParadoxFile::load(table).schema());
            // Records the failure without throwing, so the remaining cases still run.
            ADD_FAILURE() << "no error";
        } catch (const TableError& e) {
            // The error has to name the damaged index file, although the caller passed the path of
            // the table.
            EXPECT_EQ(e.table(), "AREACODES.XG0");
        }
    }
}

// The position of the fields matters to the tests using this schema: the key is field 0 and the
// percentage field 1, so the index "-Prozent" resolves to {1, 0}.
TableSchema taxKeySchema() {
    TableSchema schema;
    schema.fields = {{"Schlüssel", FieldType::Long, 4},
                     {"Prozent", FieldType::Number, 8},
                     {"Bezeichnung", FieldType::Alpha, 40}};
    schema.keyFieldCount = 1;
    return schema;
}

TEST(IndexCatalog, namesTheToolsIndexesByTableWithFieldNumbersOfTheSchema) {
    const TableSchema taxKeys = taxKeySchema();
    // The lower-case name here and the upper-case one further down both have to be recognised.
    const auto steuer = catalogIndexesFor("ststeuer.db", taxKeys);
    ASSERT_EQ(steuer.size(), 1u);
    EXPECT_EQ(steuer[0].name, "-Prozent");
    EXPECT_EQ(steuer[0].fields, (std::vector<int>{1, 0}));

    // The indexed field stands at position 2 here, so the expected {2, 0} can only come from
    // looking the fields up in the schema that was passed.
    TableSchema addresses;
    addresses.fields = {{"Identnummer", FieldType::Long, 4},
                        {"Name", FieldType::Alpha, 40},
                        {"Adressbereich", FieldType::Alpha, 1}};
    const auto adressen = catalogIndexesFor("ADRESSEN.DB", addresses);
    ASSERT_EQ(adressen.size(), 1u);
    EXPECT_EQ(adressen[0].name, "-Identnummer");
    EXPECT_EQ(adressen[0].fields, (std::vector<int>{2, 0}));

    // An unknown table and a known table whose schema lacks the indexed fields both give an empty
    // list instead of an error.
    EXPECT_TRUE(catalogIndexesFor("ARTIKEL.DB", taxKeys).empty());
    EXPECT_TRUE(catalogIndexesFor("ADRESSEN.DB", taxKeys).empty()) << "fields missing";
}

std::vector<Record> taxKeys() {
    // Keys 2 and 4 share 7.0, so their order in the index depends on its second field. The
    // percentages do not follow the key, which keeps the index order 3, 2, 4, 1 distinct from the
    // table's own.
    return {{std::int64_t{1}, 19.0, std::string("Normal")},
            {std::int64_t{2}, 7.0, std::string("Ermäßigt")},
            {std::int64_t{3}, 0.0, std::string("Frei")},
            {std::int64_t{4}, 7.0, std::string("Alt")}};
}

TEST(ParadoxIndexWrite, indexFilesOfANewTableReadBackAndOverrideTheCatalog) {
    TempDir dir;
    const fs::path table = dir.path() / "STSTEUER.DB";
    // Leaves just the .DB file on disk, so the first lookup below has no index file to read and
    // must fall back on the catalog.
    writeParadoxTable(table, taxKeySchema(), taxKeys(), {.writeIndexes = false});
    const TableSchema schema = ParadoxFile::load(table).schema();
    EXPECT_EQ(secondaryIndexesOf(table, schema).front().fields, (std::vector<int>{1, 0}))
        << "from the catalog";

    // An index of that name on disk wins over the catalog.
    writeIndexFiles(table, {{"-Prozent", {1}, false}});
    // The index just written covers {1} where the catalog says {1, 0}, so the field list reveals
    // which of the two sources answered.
    const auto found = secondaryIndexesOf(table, schema);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].fields, (std::vector<int>{1}));

    // Sorted by percentage, then key; pxlib reads our files as Paradox files.
    writeIndexFiles(table, catalogIndexesFor("STSTEUER.DB", schema));
    // An .XG0 file is laid out like a table, which lets its rows be read back in index order:
    // column 0 is the percentage, column 1 the key.
    test::PxTable x(dir.path() / "STSTEUER.XG0");
    ASSERT_TRUE(x.open());
    ASSERT_EQ(x.recordCount(), 4);
    std::vector<std::pair<double, std::int64_t>> order;
    for (int row = 0; row < 4; ++row) {
        ASSERT_TRUE(x.load(row));
        order.emplace_back(std::get<double>(*x.field(0)), std::get<std::int64_t>(*x.field(1)));
    }
    EXPECT_EQ(order, (std::vector<std::pair<double, std::int64_t>>{{0.0, 3}, {7.0, 2}, {7.0, 4}, {19.0, 1}}));
    EXPECT_TRUE(test::PxTable(dir.path() / "STSTEUER.PX").open());
    EXPECT_TRUE(test::PxTable(dir.path() / "STSTEUER.YG0").open());
}

TEST(ParadoxIndexWrite, tablesThatMayNotBeWrittenKeepTheirIndexFiles) {
    ZAM_REQUIRE_PARADOX_FIXTURES();
    const Family& family = families().front(); // AREACODES: .PX, .XG0, .YG0
    struct Case {
        std::string what;
        std::function<void(const fs::path& dir, const fs::path& table)> spoil;
    };
    // Changes one byte and writes the file back at its old length.
    const auto patch = [](const fs::path& file, std::size_t at, unsigned char value) {
        auto b = fileBytes(file);
        b[at] = value;
        test::writeBytes(file, b);
    };
    // The first three cases set a single header byte of the table, the last two make AREACODES.YG0
    // unwritable. All five must raise the same error type and leave the index files alone.
    const std::vector<Case> cases{
        {"write-protected table", [&](const fs::path&, const fs::path& t) { patch(t, 0x38, 1); }},
        {"table flagged for rebuild", [&](const fs::path&, const fs::path& t) { patch(t, 0x4F, 1); }},
        {"encrypted table", [&](const fs::path&, const fs::path& t) { patch(t, 0x5C, 0x2A); }},
        {"read-only index file",
         [](const fs::path& d, const fs::path&) {
             fs::permissions(d / "AREACODES.YG0",
                             fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                             fs::perm_options::remove);
         }},
        // The last file fails after the others were replaced: they get their old bytes back.
        {"index file that cannot be replaced",
         [](const fs::path& d, const fs::path&) {
             // A directory under the file's name blocks the replacement and keeps the number of
             // directory entries at four.
             fs::remove(d / "AREACODES.YG0");
             fs::create_directory(d / "AREACODES.YG0");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const fs::path table = copyFamily(dir, family);
        // Stale index data, so that any write would show.
        auto px = fileBytes(dir.path() / "AREACODES.PX");
        // Flipping the bits guarantees a changed byte. With intact files a rebuild would produce
        // the same contents again, and a forbidden write would go unnoticed.
        px[0x806] ^= 0xFF;
        test::writeBytes(dir.path() / "AREACODES.PX", px);
        c.spoil(dir.path(), table);
        // A name that is now a directory is recorded as an empty vector, so the positions still
        // match the family's list in both snapshots.
        const auto contents = [&] {
            std::vector<std::vector<unsigned char>> files;
            for (const std::string& f : family.indexFiles)
                files.push_back(fs::is_regular_file(dir.path() / f) ? fileBytes(dir.path() / f)
                                                                    : std::vector<unsigned char>{});
            return files;
        };
        // Taken after the case has been set up, so that only changes made by the rebuild count.
        const auto before = contents();
        EXPECT_THROW(rebuildIndexFiles(table), FileError);
        EXPECT_EQ(contents(), before);
        // The table plus its three index files, or the directory standing in for one of them.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 4)
            << "no temporary file left";
    }
}

TEST(ParadoxIndexWrite, rebuildRepairsAStaleIndexAndKeepsThePermissions) {
    ZAM_REQUIRE_PARADOX_FIXTURES();
    TempDir dir;
    const Family& family = families().front();
    const fs::path table = copyFamily(dir, family);
    const fs::path xg0 = dir.path() / "AREACODES.XG0";
    // Replaces the whole mode. A group that may read and others that may not is a combination
    // which a newly created replacement file would rarely have by itself.
    fs::permissions(xg0, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    auto stale = fileBytes(xg0);
    // Scrambles entries well behind the header, so the index definition stored there stays
    // readable while its contents are wrong.
    std::reverse(stale.begin() + 0x806, stale.begin() + 0x806 + 3700);
    test::writeBytes(xg0, stale);

    rebuildIndexFiles(table);
    EXPECT_EQ(liveBytes(fileBytes(xg0)),
              liveBytes(fileBytes(paradoxFixtures() / family.dir / "AREACODES.XG0")));
    // Holds only if the rebuild carries the old file's mode over to the new contents.
    EXPECT_EQ(fs::status(xg0).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 4)
        << "no temporary file left";
}

TEST(ParadoxIndexWrite, alphaKeysInAnUnknownCollationAreRefusedNotGuessed) {
    struct Case {
        std::vector<std::string> names;
        bool caseInsensitive;
        bool accepted;
    };
    // In the last case the order depends on how case is folded. The underscore (0x5F) sorts after
    // B (0x42) but before b (0x62), so "a_b" follows "ab" in upper case and precedes it in lower
    // case. "Beta" and "alpha" are accepted even when case counts, as their letters already decide
    // the order.
    const std::vector<Case> cases{
        {{"Beta", "alpha", "Gamma"}, true, true},
        {{"BETA", "ALPHA", "G-1"}, false, true},
        {{"Beta", "alpha"}, false, true},
        {{"Alpha", "ALPHA"}, false, false}, // differ in case only
        {{"Zebra", "Äpfel"}, true, false},  // outside ASCII
        {{"a_b", "ab"}, true, false},       // between the upper- and lower-case letters
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.names.front() + "/" + c.names.back());
        TempDir dir;
        const fs::path table = dir.path() / "T.DB";
        TableSchema schema;
        schema.fields = {{"Nr", FieldType::Long, 4}, {"Name", FieldType::Alpha, 10}};
        schema.keyFieldCount = 1;
        std::vector<Record> records;
        // Keys ascend with the position in the list, so the numeric primary key is in order
        // whatever the names are.
        for (std::size_t i = 0; i < c.names.size(); ++i)
            records.push_back({std::int64_t(i + 1), c.names[i]});
        // Creates no index files, so those looked for below could only come from writeIndexFiles.
        writeParadoxTable(table, schema, records, {.writeIndexes = false});
        const std::vector<IndexDef> index{{"Namen", {1}, c.caseInsensitive}};
        if (c.accepted) {
            EXPECT_NO_THROW(writeIndexFiles(table, index));
        } else {
            // The primary index has a numeric key and could be built without trouble; it must
            // still be absent, because the refusal has to come before the first file is written.
            EXPECT_THROW(writeIndexFiles(table, index), TableError);
            EXPECT_FALSE(fs::exists(dir.path() / "T.XG0"));
            EXPECT_FALSE(fs::exists(dir.path() / "T.PX")) << "nothing written";
        }
    }
}

} // namespace
} // namespace zam
