#include "support/DemoInstallations.h"

#include "support/TempDir.h"

#include <cstdint>
#include <fstream>
#include <iterator>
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
    fs::copy(from, to, fs::copy_options::recursive);
    const fs::path ini = to / "Programm" / "VARNEX.INI";
    std::string text;
    {
        std::ifstream in(ini, std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), {});
    }
    const std::string dir = "DIR=" + from.string();
    const auto at = text.find(dir);
    if (at == std::string::npos)
        throw std::runtime_error(ini.string() + " names no installation directory");
    text.replace(at, dir.size(), "DIR=" + to.string());
    std::ofstream(ini, std::ios::binary | std::ios::trunc) << text;
}

} // namespace zam::test
