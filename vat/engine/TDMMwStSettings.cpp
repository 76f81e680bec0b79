// Settings that name tax keys: the tenant's settings tables and the settings files.
#include "vat/engine/TDMMwSt.h"

#include "data/TDMMain.h"
#include "platform/files/FileSystem.h"
#include "platform/files/IniFile.h"
#include "tools/ScopeExit.h"
#include "tools/Tools.h"
#include "vat/engine/SettingsFileNames.h"
#include "vat/journal/RecordEdit.h"

#include <array>
#include <utility>

namespace zam {

namespace {

// The entries that hold a tax key number, in the order they are converted.
const std::array<std::pair<const char*, const char*>, 4> KeyEntries{{
    {"ARTIKEL", "Steuerschluessel"},
    {"LEISTUNG", "Steuerschluessel"},
    {"PROJEKT", "MwSt"},
    {"PROJEKT", "MwStLeistung"},
}};

std::string InDirectory(const std::string& directory, const std::string& fileName) {
    return (std::filesystem::path(directory) / fileName).string();
}

} // namespace

// The settings table's one record, when it names the old key: the key, and
// the percentage beside it where the table has one.
void TDMMwSt::ConvertSettingsRecord(const ConvertedTable& settings, std::int32_t fromKey, std::int32_t toKey,
                                    long double toPercent) {
    ReportTableStart();
    TTable& table = Table(settings);
    ScopeExit close([&] { table.Close(); });
    table.Open();
    table.First();
    // Editing an empty table would add a blank settings record to the product's data.
    if (table.IsEmpty())
        return;
    TField& key = table.FieldByName(settings.keyField);
    TField* percent = settings.percentField.empty() ? nullptr : &table.FieldByName(settings.percentField);
    if (key.AsInteger() == fromKey) {
        std::vector<TField*> changed{&key};
        if (percent)
            changed.push_back(percent);
        RecordEdit edit(table, changed);
        table.Edit();
        key.SetAsInteger(toKey);
        if (percent)
            percent->SetAsFloat(static_cast<double>(toPercent));
        PostReported(table, edit, RecordRole::Settings);
        SyncJournal();
    }
    table.Close(); // reports a failure to make the write durable, which the clean-up would drop
}

void TDMMwSt::ConvertSettings(std::int32_t fromKey, std::int32_t toKey, std::int32_t mandant,
                              long double toPercent, SettingsScope scope) {
    TTable& stMand = m_main.TableStMand;
    stMand.Open();
    if (!stMand.FindKey({Value{std::int64_t{mandant}}}))
        return;
    const bool passwordQuery = stMand.FieldByName("Kennwort").AsBoolean();
    const std::string workstationFile = WorkstationSettingsFile();
    if (scope == SettingsScope::WorkstationFile) {
        ConvertSettingsFile(workstationFile, fromKey, toKey);
        return;
    }
    for (const ConvertedTable* settings : ConvertedTablesOf(TableRole::Settings))
        ConvertSettingsRecord(*settings, fromKey, toKey, toPercent);
    ConvertUserSettingsFiles(fromKey, toKey, passwordQuery, workstationFile);
}

void TDMMwSt::ConvertUserSettingsFiles(std::int32_t fromKey, std::int32_t toKey, bool passwordQuery,
                                       const std::string& workstationFile) {
    for (const std::string& file : UserSettingsFiles(passwordQuery, workstationFile))
        ConvertSettingsFile(file, fromKey, toKey);
}

std::vector<std::string> TDMMwSt::UserSettingsFiles(bool passwordQuery, const std::string& workstationFile) {
    TTable& adressen = TableOf(TableRole::Users);
    ScopeExit close([&] { adressen.Close(); });
    adressen.SetIndexName("-Identnummer");
    adressen.Open();
    adressen.SetRange({Value{std::string("P")}}, {Value{std::string("P")}});
    const std::string mandantDir = m_main.GetMandantDir();
    std::vector<std::string> files;
    for (adressen.First(); !adressen.Eof(); adressen.Next()) {
        // Without password query the users share the workstation's file:
        // converted once when the tenant has a user at all.
        if (!passwordQuery) {
            files.push_back(workstationFile);
            break;
        }
        if (auto fileName = UserSettingsFileName(adressen.FieldByName("Identnummer").AsString()))
            files.push_back(InDirectory(mandantDir, *fileName));
    }
    return files;
}

void TDMMwSt::ConvertSettingsFile(const std::string& path, std::int32_t fromKey, std::int32_t toKey) {
    const auto onDisk = resolveNoCase(path);
    if (!onDisk || !FileTools().DoesFileExist(onDisk->string()))
        return;
    ReportTableStart();
    TIniFile ini(onDisk->string());
    for (const auto& [section, key] : KeyEntries)
        if (ini.ReadInteger(section, key, -1) == fromKey) {
            m_summary.AddRecord(m_main.CurrentMandant, onDisk->string(), RecordRole::Settings, 1);
            Report({ChangeKind::SettingsEntry,
                    m_main.CurrentMandant,
                    onDisk->string(),
                    {"Abschnitt"},
                    {Value{std::string(section)}},
                    {key},
                    {Value{ini.ReadString(section, key, "")}},
                    {Value{std::to_string(toKey)}}});
            SyncJournal();
            ini.WriteInteger(section, key, toKey);
        }
}

std::string TDMMwSt::WorkstationSettingsFile() const {
    return InDirectory(m_main.GetPrivatDir(), WorkstationSettingsFileName(m_main.CurrentMandant));
}

} // namespace zam
