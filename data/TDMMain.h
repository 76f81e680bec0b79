#pragma once

#include "platform/table/Database.h"
#include "platform/table/Table.h"

#include <cstdint>
#include <functional>
#include <string>

namespace zam {

// The list of tenants as the main window shows it; the grid widget implements it.
class MandantGrid {
public:
    virtual ~MandantGrid() = default;
    virtual void setRowCount(int rows) = 0;
    virtual void setCheckBox(int row, int col, bool checked) = 0; // cell text "Y"/"N"
    virtual void setCell(int row, int col, const std::string& text) = 0;
};

// Installation discovery (VARNEX.INI, directories, system database) and the
// tenant binding (alias VARNEX). One instance, DMMain(), for the whole run.
class TDMMain {
public:
    // Ends the process after an installation check failed. It must not return:
    // the default calls std::exit(code); tests and front ends that need to
    // unwind throw from it. Should it return anyway, the process still ends.
    using ProcessExit = std::function<void(int code)>;

    static constexpr std::int32_t MinimumRevision = 2017;

    TDMMain();
    ~TDMMain();
    TDMMain(const TDMMain&) = delete;
    TDMMain& operator=(const TDMMain&) = delete;

    // Runs the installation discovery for the program directory (the
    // directory of the running executable unless given).
    void DataModuleCreate(const std::string& programDir = {});
    void ReadVarnexIni();
    void OpenSystemDatabase(const std::string& directory);

    // False (after showing why) when the installed product is older than
    // MinimumRevision; the caller then requests the end of the program.
    bool CheckVersion() const;

    // Directories; an existing directory is given in its on-disk letter case.
    std::string GetProgramDir() const; // with trailing separator
    std::string GetSystemDir() const;  // no trailing separator
    std::string GetPrivatDir() const;  // no trailing separator
    bool IsWorkstation() const;

    std::string VarnexDir; // with trailing separator
    std::int32_t VarnexRevision = -1;
    std::int32_t CurrentMandant = -1;

    std::string GetMandantDir() const;                    // empty outside 1..999; no trailing separator
    std::string MandantDirOf(std::int32_t mandant) const; // likewise, for any tenant
    // Binds the alias VARNEX to the tenant's directory and positions
    // TableStMand on the tenant. A number outside 1..999 is refused with a
    // TableError before anything changes.
    void SelectMandant(std::int32_t mandant);
    void LoadMandantGrid(MandantGrid& grid);

    TDatabase DatabaseVarnex;
    TDatabase DatabaseVarnexSys;
    TTable TableStMand;

    // Replaces the process-wide exit; returns the previous one.
    static ProcessExit SetProcessExit(ProcessExit exit);

private:
    [[noreturn]] void StopProgram(const std::string& text) const;

    std::string m_programDir;
};

// The process-wide instance. The program entry creates it first (then
// DMTurboDB()) and runs DataModuleCreate; every other part reaches it here.
TDMMain& DMMain();

// Destroys DMMain() and DMTurboDB(); the next call creates fresh, unbound
// instances. For tests that run parts reaching the data modules.
void ResetDataModules();

} // namespace zam
