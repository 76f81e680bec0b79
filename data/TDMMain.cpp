#include "data/TDMMain.h"

#include "data/Directories.h"
#include "platform/files/FileSystem.h"
#include "platform/files/IniFile.h"
#include "platform/files/Os.h"
#include "platform/paradox/ParadoxStore.h"
#include "platform/table/TableError.h"
#include "tools/Text.h"
#include "tools/Tools.h"

#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <utility>

namespace zam {

namespace fs = std::filesystem;

namespace {

const char* const SystemAlias = "VARNEX_SYSTEM";
const char* const MandantAlias = "VARNEX";
const char* const IniFileName = "VARNEX.INI";

const char* const IniMissingText =
    "Dies ist kein gültiges zam varnex-Verzeichnis:\nDie Datei \"varnex.ini\" wurde nicht gefunden.\n\n"
    "Bitte kopieren Sie das Programm in das zam varnex Handwerk\nWorkstation-Verzeichnis und starten es von "
    "dort aus.\n\nProgramm wird beendet.";
const char* const VersionTooOldText =
    "Dieses Tool setzt mindestens die zam varnex Hanndwerk-Version 2017 voraus!\nProgramm wird beendet.";

TDMMain::ProcessExit& processExit() {
    static TDMMain::ProcessExit exit = [](int code) { std::exit(code); };
    return exit;
}

// The main version: the text before the first point as an integer. A value
// without a point, or whose leading part is no number, gives -1.
std::int32_t parseRevision(const std::string& value) {
    const auto point = value.find('.');
    if (point == std::string::npos)
        return -1;
    const char* first = value.data();
    const char* last = first + point;
    if (first != last && *first == '+')
        ++first;
    std::int32_t number = 0;
    const auto [end, ec] = std::from_chars(first, last, number);
    return (first == last || ec != std::errc() || end != last) ? -1 : number;
}

// The program file's name without extension: the caption of the plain box.
std::string programName() {
    std::error_code ec;
    const fs::path exe = os::programPath(ec);
    return ec ? std::string() : exe.stem().string();
}

void defineDatabase(TDatabase& db, const std::string& alias, const std::string& directory) {
    db.DatabaseName = alias;
    db.DriverName = StandardDriver;
    db.Params.clear();
    db.Params.push_back("PATH=" + withoutTrailingSeparator(directory));
}

} // namespace

TDMMain::TDMMain() {
    registerParadoxDriver();
    TableStMand.Name = "TableStMand";
    TableStMand.DatabaseName = SystemAlias;
    TableStMand.TableName = "STMAND.DB";
}

TDMMain::~TDMMain() = default;

TDMMain::ProcessExit TDMMain::SetProcessExit(ProcessExit exit) {
    return std::exchange(processExit(), std::move(exit));
}

void TDMMain::StopProgram(const std::string& text) const {
    MsgTools().ShowPlain(programName(), text);
    processExit()(0);
    std::exit(0);
}

void TDMMain::DataModuleCreate(const std::string& programDir) {
    CurrentMandant = -1;
    VarnexRevision = -1;
    m_programDir = programDir.empty()
                       ? std::string()
                       : withTrailingSeparator(utf8Text(normalPath(absolutePath(utf8Path(programDir)))));
    ReadVarnexIni();
    OpenSystemDatabase(VarnexDir + "System");
}

void TDMMain::ReadVarnexIni() {
    const auto iniPath = findEntryNoCase(utf8Path(GetProgramDir()), IniFileName);
    if (!iniPath || !FileTools().DoesFileExist(utf8Text(*iniPath)))
        StopProgram(IniMissingText);

    const TIniFile ini(utf8Text(*iniPath));
    VarnexDir = ini.ReadString("VARNEX-DIR", "DIR", "");
    VarnexRevision = parseRevision(ini.ReadString("PROGRAMM", "Revision", ""));
    // In the system's separators: "Z:/varnex" is "Z:\\varnex" on Windows.
    VarnexDir = VarnexDir.empty() ? GetProgramDir()
                                  : withTrailingSeparator(utf8Text(utf8Path(VarnexDir).make_preferred()));
}

void TDMMain::OpenSystemDatabase(const std::string& directory) {
    const auto onDisk = resolveNoCase(utf8Path(directory));
    std::error_code ec;
    if (!onDisk || !fs::is_directory(*onDisk, ec))
        StopProgram("Verzeichnis " + os::displayPath(utf8Path(directory)) +
                    " nicht vorhanden.\nProgramm wird beendet.");

    Session().NetFileDir = withoutTrailingSeparator(utf8Text(*onDisk));
    DatabaseVarnexSys.Close();
    defineDatabase(DatabaseVarnexSys, SystemAlias, utf8Text(*onDisk));
    DatabaseVarnexSys.Open();
}

bool TDMMain::CheckVersion() const {
    if (VarnexRevision >= MinimumRevision)
        return true;
    MsgTools().ShowInfo(VersionTooOldText);
    return false;
}

std::string TDMMain::GetProgramDir() const {
    if (!m_programDir.empty())
        return m_programDir;
    std::error_code ec;
    const fs::path exe = os::programPath(ec);
    if (ec)
        throw std::runtime_error("Das Programmverzeichnis kann nicht ermittelt werden: " + ec.message());
    return withTrailingSeparator(utf8Text(exe.parent_path()));
}

std::string TDMMain::GetSystemDir() const {
    return onDiskOrAsGiven(VarnexDir + "System");
}

std::string TDMMain::GetPrivatDir() const {
    return onDiskOrAsGiven(GetProgramDir() + "Privat");
}

// Compared as the system reads the paths: "." steps and, on Windows, '\\' and '/' alike.
bool TDMMain::IsWorkstation() const {
    const auto normal = [](const std::string& dir) { return upperCase(utf8Text(normalPath(utf8Path(dir)))); };
    return normal(GetProgramDir()) != normal(VarnexDir);
}

std::string TDMMain::GetMandantDir() const {
    return MandantDirOf(CurrentMandant);
}

std::string TDMMain::MandantDirOf(std::int32_t mandant) const {
    if (mandant <= 0 || mandant >= 1000)
        return {};
    std::string number = std::to_string(mandant);
    number.insert(0, 3 - number.size(), '0');
    return onDiskOrAsGiven(VarnexDir + "MAND" + number);
}

void TDMMain::SelectMandant(std::int32_t mandant) {
    // Such a tenant has no directory: an empty "PATH=" would let the tables of
    // the conversion open files relative to the current directory.
    if (mandant <= 0 || mandant >= 1000)
        throw TableError(MandantAlias, "Mandant " + std::to_string(mandant) +
                                           " hat kein Mandantenverzeichnis (gültig sind 1 bis 999)");
    if (mandant != CurrentMandant) {
        CurrentMandant = mandant;
        DatabaseVarnex.CloseDataSets();
        DatabaseVarnex.Close();
        defineDatabase(DatabaseVarnex, MandantAlias, GetMandantDir());
        DatabaseVarnex.Open();
    }
    TableStMand.Open();
    TableStMand.FindKey({Value{std::int64_t{mandant}}});
}

void TDMMain::LoadMandantGrid(MandantGrid& grid) {
    TableStMand.Open();
    // From the first record whatever an earlier key search left current.
    TableStMand.First();
    const int count = TableStMand.RecordCount();
    grid.setRowCount(count + 1);
    static const char* const textColumns[] = {"Mandant-Nr", "Name 1", "Name 2", "Straße", "PLZ", "Ort"};
    for (int row = 1; row <= count; ++row) {
        grid.setCheckBox(row, 0, false);
        int col = 1;
        for (const char* field : textColumns)
            grid.setCell(row, col++, TableStMand.FieldByName(field).AsString());
        TableStMand.Next();
    }
}

} // namespace zam
