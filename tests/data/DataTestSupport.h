#pragma once

#include "data/TDMMain.h"
#include "data/TDMTurboDB.h"
#include "platform/datanorm/TdbDatabase.h"
#include "platform/paradox_writer/ParadoxWriter.h"
#include "platform/table/Database.h"
#include "platform/table/TableError.h"
#include "platform/table/TableSchema.h"
#include "support/ScriptedPresenter.h"
#include "support/TempDir.h"
#include "tools/Tools.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zam::test {

namespace fs = std::filesystem;

inline void writeText(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    out << text;
}

// VARNEX.INI with the given entries; a missing value leaves its key out.
inline void writeVarnexIni(const fs::path& programDir, std::optional<std::string> dir,
                           std::optional<std::string> revision, const std::string& fileName = "VARNEX.INI") {
    std::string text = "[VARNEX-DIR]\r\n";
    if (dir)
        text += "DIR=" + *dir + "\r\n";
    text += "\r\n[PROGRAMM]\r\n";
    if (revision)
        text += "Revision=" + *revision + "\r\n";
    writeText(programDir / fileName, text);
}

struct Mandant {
    std::int32_t nr;
    std::string name1;
};

// System/STMAND.DB with the product's field layout.
inline void writeStMand(const fs::path& systemDir, const std::vector<Mandant>& mandanten) {
    TableSchema schema;
    schema.fields = {{"Mandant-Nr", FieldType::Long, 4}, {"Name 1", FieldType::Alpha, 40},
                     {"Name 2", FieldType::Alpha, 40},   {"Straße", FieldType::Alpha, 40},
                     {"PLZ", FieldType::Alpha, 10},      {"Ort", FieldType::Alpha, 40},
                     {"Kennwort", FieldType::Logical, 1}};
    schema.keyFieldCount = 1;
    std::vector<Record> records;
    for (const auto& m : mandanten)
        records.push_back({Value{std::int64_t{m.nr}}, Value{m.name1}, Value{"Zweigstelle " + m.name1},
                           Value{"Hauptstraße " + std::to_string(m.nr)}, Value{std::to_string(10000 + m.nr)},
                           Value{std::string("Köln")}, Value{m.nr % 2 == 0}});
    fs::create_directories(systemDir);
    writeParadoxTable(systemDir / "STMAND.DB", schema, std::move(records), ParadoxTableOptions{});
}

// A small keyed table whose single record names the directory it lies in.
inline void writeMarkerTable(const fs::path& dir, const std::string& tableName, const std::string& marker) {
    TableSchema schema;
    schema.fields = {{"Schlüssel", FieldType::Long, 4}, {"Bezeichnung", FieldType::Alpha, 40}};
    schema.keyFieldCount = 1;
    fs::create_directories(dir);
    writeParadoxTable(dir / tableName, schema, {{Value{std::int64_t{1}}, Value{marker}}},
                      ParadoxTableOptions{});
}

// Whether the Datanorm article table can be reached through the module's
// database, as the conversion asks for it.
inline bool articlesReachable(TDMTurboDB& turbo) {
    TTdbTable articles;
    articles.Database = &turbo.DatabaseTurboDB;
    articles.TableName = "Artikel.tdbt";
    try {
        return articles.Exists();
    } catch (const TableError&) {
        return false;
    }
}

// Thrown by the test's process exit, so a stop unwinds instead of ending the test.
struct ProgramEnded {
    int code;
};

// Installs a scripted presenter and an unwinding process exit for one test,
// and keeps the session's network control directory as it was.
class StartupScope {
public:
    StartupScope()
        : m_presenter(std::make_shared<ScriptedPresenter>())
        , m_previousPresenter(MsgTools().SetPresenter(m_presenter))
        , m_previousExit(TDMMain::SetProcessExit([](int code) { throw ProgramEnded{code}; }))
        , m_netFileDir(Session().NetFileDir) {}
    ~StartupScope() {
        Session().NetFileDir = m_netFileDir;
        TDMMain::SetProcessExit(std::move(m_previousExit));
        MsgTools().SetPresenter(std::move(m_previousPresenter));
    }
    StartupScope(const StartupScope&) = delete;
    StartupScope& operator=(const StartupScope&) = delete;

    ScriptedPresenter& presenter() { return *m_presenter; }

private:
    std::shared_ptr<ScriptedPresenter> m_presenter;
    std::shared_ptr<MessagePresenter> m_previousPresenter;
    TDMMain::ProcessExit m_previousExit;
    std::string m_netFileDir;
};

// The tenant list as LoadMandantGrid leaves it.
class RecordingGrid : public MandantGrid {
public:
    int rows = -1;
    std::map<std::pair<int, int>, std::string> cells; // check boxes as "Y"/"N"

    void setRowCount(int count) override { rows = count; }
    void setCheckBox(int row, int col, bool checked) override { cells[{row, col}] = checked ? "Y" : "N"; }
    void setCell(int row, int col, const std::string& text) override { cells[{row, col}] = text; }

    std::vector<std::string> row(int r) const {
        std::vector<std::string> texts;
        for (int c = 0; c <= 6; ++c) {
            const auto it = cells.find({r, c});
            texts.push_back(it == cells.end() ? "<unset>" : it->second);
        }
        return texts;
    }
};

} // namespace zam::test
