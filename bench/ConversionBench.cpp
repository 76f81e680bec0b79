// Converting one tenant of 100,000 articles with their detail records: one
// iteration switches over, the next switches back, so every iteration
// rewrites every article, service and detail record of one rate.
#include "data/TDMMain.h"
#include "data/TDMTurboDB.h"
#include "demo/DemoInstallation.h"
#include "support/ScriptedPresenter.h"
#include "tools/Tools.h"
#include "vat/engine/AutoKeyDialog.h"
#include "vat/engine/TDMMwSt.h"

#include <benchmark/benchmark.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;

void ConvertLargeTenant(benchmark::State& state) {
    const fs::path root = fs::temp_directory_path() / "zam-conversion-bench";
    fs::remove_all(root);
    zam::makeDemoInstallation({root, 1, static_cast<int>(state.range(0)), 10000, 11});
    // SetPresenter hands back the presenter it replaces; it is kept here and put back once the
    // measuring is over.
    const auto previous = zam::MsgTools().SetPresenter(std::make_shared<zam::ScriptedPresenter>());
    {
        // The inner block destroys the engine, the store and the main module before the
        // installation's folder is removed below.
        zam::TDMMain main;
        main.DataModuleCreate((root / "Programm").string());
        zam::TDMTurboDB turboDB;
        zam::TDMMwSt engine(main, turboDB);
        engine.DialogFactory = [] { return std::make_unique<zam::AutoKeyDialog>(); };
        auto direction = zam::RunDirection::SwitchOver;
        for (auto _ : state) {
            // A pass that returns false or reports errors may have rewritten less than the others,
            // so the benchmark is marked as failed instead of giving a time.
            if (!engine.Execute({1}, direction, zam::RunScope::Full) || engine.ReportedErrors() > 0)
                state.SkipWithError("Umstellung nicht durchgelaufen");
            direction = direction == zam::RunDirection::SwitchOver ? zam::RunDirection::SwitchBack
                                                                   : zam::RunDirection::SwitchOver;
        }
    }
    zam::MsgTools().SetPresenter(previous);
    fs::remove_all(root);
}

// The argument is the number of articles; two iterations are one switch-over and one switch-back,
// and the wall-clock result is their mean.
BENCHMARK(ConvertLargeTenant)->Arg(100000)->Iterations(2)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace
