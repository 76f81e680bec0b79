#include "data/TDMMain.h"
#include "data/TDMTurboDB.h"

#include <memory>

namespace zam {

namespace {

// Both instances in one place, so that they go in the reverse order of their
// creation and before the session their databases are registered with.
struct DataModules {
    std::unique_ptr<TDMMain> main;
    std::unique_ptr<TDMTurboDB> turboDB;

    ~DataModules() { reset(); }
    void reset() {
        turboDB.reset();
        main.reset();
    }
};

DataModules& dataModules() {
    Session();
    static DataModules modules;
    return modules;
}

} // namespace

TDMMain& DMMain() {
    auto& modules = dataModules();
    if (!modules.main)
        modules.main = std::make_unique<TDMMain>();
    return *modules.main;
}

TDMTurboDB& DMTurboDB() {
    auto& modules = dataModules();
    if (!modules.turboDB)
        modules.turboDB = std::make_unique<TDMTurboDB>();
    return *modules.turboDB;
}

void ResetDataModules() {
    dataModules().reset();
}

} // namespace zam
