#pragma once

#include "platform/Database.h"
#include "platform/Table.h"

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
    // Ends the process after an installation check failed; tests and the
    // console replace it. The default calls std::exit(code).
    using ProcessExit = std::function<void(int code)>;

    TDMMain();
    ~TDMMain();

    // Runs the installation discovery for the program directory (the
    // directory of the running executable unless given).
    void DataModuleCreate(const std::string& programDir = {});
    void ReadVarnexIni();
    void OpenSystemDatabase(const std::string& directory);

    std::string GetProgramDir() const;  // with trailing separator
    std::string GetSystemDir() const;   // no trailing separator
    std::string GetPrivatDir() const;   // no trailing separator
    bool IsWorkstation() const;

    std::string VarnexDir;              // with trailing separator
    std::int32_t VarnexRevision = -1;
    std::int32_t CurrentMandant = -1;

    std::string GetMandantDir() const;  // empty outside 1..999
    void SelectMandant(std::int32_t mandant);
    void LoadMandantGrid(MandantGrid& grid);

    TDatabase DatabaseVarnex;
    TDatabase DatabaseVarnexSys;
    TTable TableStMand;

    static void SetProcessExit(ProcessExit exit);

private:
    std::string m_programDir;
};

TDMMain& DMMain();

} // namespace zam
