/*
 * Generates demo installations on demand, keeps one per set of options in a static map, and copies
 * an installation for tests that change it. A copy gets its own path written into its VARNEX.INI.
 */
#include "support/DemoInstallations.h"

#include "support/TempDir.h"

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>

namespace zam::test {

namespace fs = std::filesystem;

const fs::path& sharedDemoInstallation(const DemoOptions& options) {
    struct Generated {
        TempDir root;
        fs::path installation;
    };
    static std::map<std::tuple<int, int, int, std::uint64_t>, std::unique_ptr<Generated>> generated;
    auto& entry = generated[{options.tenants, options.articles, options.datanormArticles, options.seed}];
    // The entry is filled after makeDemoInstallation succeeds; if that throws, it stays null and
    // the next call with these options tries again.
    if (!entry) {
        auto made = std::make_unique<Generated>();
        made->installation = made->root.path() / "Installation";
        DemoOptions at = options;
        at.directory = made->installation;
        makeDemoInstallation(at);
        entry = std::move(made);
    }
    return entry->installation;
}

void copyInstallation(const fs::path& from, const fs::path& to) {
    // Checked before copying: a copy still naming the original must not come about.
    const fs::path ini = fs::path("Programm") / "VARNEX.INI";
    std::string text = readBytes(from / ini);
    const std::string dir = "DIR=" + from.string();
    const auto at = text.find(dir);
    if (at == std::string::npos)
        throw std::runtime_error((from / ini).string() + " names no installation directory");
    text.replace(at, dir.size(), "DIR=" + to.string());
    fs::copy(from, to, fs::copy_options::recursive);
    // Written last, over the copied file that still names the original.
    writeBytes(to / ini, text);
}

} // namespace zam::test
