// Index files rebuilt from engine-written tables, compared with the engine's own.

#include "ParadoxTestSupport.h"

#include "platform/TableError.h"
#include "platform/paradox/IndexCatalog.h"
#include "platform/paradox/ParadoxFile.h"
#include "platform/paradox/ParadoxIndex.h"
#include "platform/paradox/ParadoxIndexBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

namespace zam {
namespace {

namespace fs = std::filesystem;
using test::fileBytes;
using test::paradoxFixtures;
using test::TempDir;

const std::string Onyx = "obiba+onyx/onyx-modules/jade/instrument-parent/interface-gripstrength-jtech/src/test/resources/db";
const std::string Leonhad = "leonhad+paradoxdriver/src/test/resources";
const std::string Aquatox = "WarrenPinnacle+AQUATOX3.1plus";

// Engine-written tables whose index files are all present.
struct Family {
    std::string dir;
    std::string table;
    std::vector<std::string> indexFiles;
};

const std::vector<Family>& families()
{
    static const std::vector<Family> list{
        {Leonhad + "/db", "AREACODES.DB", {"AREACODES.PX", "AREACODES.XG0", "AREACODES.YG0"}},
        {Leonhad + "/db", "CUSTOMER.DB", {"CUSTOMER.PX", "CUSTOMER.X06", "CUSTOMER.Y06"}},
        {"teverett+paradoxReader/src/test/resources/examples", "CUSTOMER.DB", {"CUSTOMER.PX", "CUSTOMER.X06", "CUSTOMER.Y06"}},
        {Leonhad + "/db", "ORDERS.DB", {"ORDERS.PX"}},
        {Leonhad + "/db", "AREACODE.DB", {"AREACODE.PX"}},
        {Leonhad + "/db", "GENERAL.DB", {"GENERAL.PX"}},
        {Leonhad + "/db", "HERCULES.DB", {"HERCULES.PX"}},
        {Leonhad + "/db", "SERVER.DB", {"SERVER.PX"}},
        {Leonhad + "/geog", "County.DB", {"County.PX"}},
        {Leonhad + "/geog", "tblAC.DB", {"tblAC.PX"}},
        {Leonhad + "/geog", "tblsttes.DB", {"tblsttes.PX"}},
        {Leonhad + "/joins", "C.DB", {"C.PX", "C.X02", "C.Y02", "C.X03", "C.Y03"}},
        {Leonhad + "/joins", "fk4.db", {"fk4.px", "fk4.XG0", "fk4.YG0"}},
        {Leonhad + "/joins", "multiple.db", {"multiple.PX", "multiple.X02", "multiple.Y02", "multiple.X04", "multiple.Y04"}},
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
        {Onyx, "ZIncident.DB", {"ZIncident.PX", "ZIncident.X02", "ZIncident.Y02", "ZIncident.XG0", "ZIncident.YG0"}},
        {Onyx, "ZNarrativeCustom.DB", {"ZNarrativeCustom.PX", "ZNarrativeCustom.XG0", "ZNarrativeCustom.YG0"}},
        {Onyx, "ZPatient.DB", {"ZPatient.PX", "ZPatient.XG0", "ZPatient.YG0", "ZPatient.XG1", "ZPatient.YG1"}},
        {Onyx, "ZProtocol.DB", {"ZProtocol.PX", "ZProtocol.X02", "ZProtocol.Y02", "ZProtocol.XG0", "ZProtocol.YG0"}},
    };
    return list;
}

std::string differences(const std::vector<unsigned char>& ours, const std::vector<unsigned char>& engine)
{
    std::ostringstream out;
    if (ours.size() != engine.size())
        out << "size " << ours.size() << " != " << engine.size() << "; ";
    int shown = 0;
    for (std::size_t i = 0; i < std::min(ours.size(), engine.size()) && shown < 12; ++i) {
        if (ours[i] != engine[i]) {
            out << std::hex << "0x" << i << ": " << int(ours[i]) << "!=" << int(engine[i]) << "; " << std::dec;
            ++shown;
        }
    }
    return out.str();
}

// Copies a table and its index files, writable (the fixtures are read-only).
fs::path copyFamily(const TempDir& dir, const Family& family)
{
    const fs::path source = paradoxFixtures() / family.dir;
    std::vector<std::string> files = family.indexFiles;
    files.push_back(family.table);
    for (const std::string& f : files) {
        fs::copy_file(source / f, dir.path() / f);
        fs::permissions(dir.path() / f, fs::perms::owner_write, fs::perm_options::add);
    }
    return dir.path() / family.table;
}

TEST(ParadoxIndexRebuild, rebuildingOverTheEnginesFilesReproducesEveryByte)
{
    ZAM_REQUIRE_PARADOX_FIXTURES();
    for (const Family& family : families()) {
        SCOPED_TRACE(family.dir + "/" + family.table);
        TempDir dir;
        const fs::path table = copyFamily(dir, family);
        ASSERT_NO_THROW(rebuildIndexFiles(table));
        for (const std::string& f : family.indexFiles) {
            const auto ours = fileBytes(dir.path() / f);
            const auto engine = fileBytes(paradoxFixtures() / family.dir / f);
            EXPECT_TRUE(ours == engine) << f << ": " << differences(ours, engine);
        }
    }
}

} // namespace
} // namespace zam
