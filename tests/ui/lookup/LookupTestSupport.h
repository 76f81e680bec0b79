/*
 * Feeds lookup tests with tables held in memory and with scripted answers to messages. The open
 * functions turn plain values into records, wrap them with a schema in a MemoryStore and open the
 * given TTable on it. The guard class swaps the presenter of the shared message tools while it
 * lives, so nested guards must end in reverse order of their creation.
 */
#pragma once

#include "tests/ui/TestApplication.h"

#include "platform/table/Table.h"
#include "support/MemoryStore.h"
#include "support/ScriptedPresenter.h"
#include "support/TableTestSupport.h"
#include "tools/Tools.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace zam::test {

struct TaxKey {
    std::int64_t key;
    double percent;
    std::string text;
};

inline void openTaxKeys(TTable& table, const std::vector<TaxKey>& keys) {
    // Values go in by position, so key, percent, text must follow the field order of
    // taxKeySchema().
    std::vector<Record> records;
    for (const auto& k : keys)
        records.push_back({k.key, k.percent, k.text});
    table.TableName = "STSTEUER.DB";
    table.OpenWith(std::make_unique<MemoryStore>(taxKeySchema(), std::move(records), "STSTEUER.DB"));
}

// One text field "Code" that is key and display field at once.
inline void openCodes(TTable& table, const std::vector<std::string>& codes) {
    TableSchema schema;
    schema.fields = {{"Code", FieldType::Alpha, 10}};
    schema.keyFieldCount = 1;
    std::vector<Record> records;
    for (const auto& c : codes)
        records.push_back({c});
    table.TableName = "CODES.DB";
    table.OpenWith(std::make_unique<MemoryStore>(schema, std::move(records), "CODES.DB"));
}

// Installs a scripted presenter for the test's lifetime.
class ScriptedMessages {
public:
    ScriptedMessages()
        : m_presenter(std::make_shared<ScriptedPresenter>()) {
        // SetPresenter hands back the presenter it replaces, which the destructor needs to restore
        // it.
        m_previous = MsgTools().SetPresenter(m_presenter);
    }
    ~ScriptedMessages() { MsgTools().SetPresenter(m_previous); }
    ScriptedMessages(const ScriptedMessages&) = delete;
    ScriptedMessages& operator=(const ScriptedMessages&) = delete;

    ScriptedPresenter& operator*() { return *m_presenter; }
    ScriptedPresenter* operator->() { return m_presenter.get(); }

private:
    std::shared_ptr<ScriptedPresenter> m_presenter;
    std::shared_ptr<MessagePresenter> m_previous;
};

} // namespace zam::test
