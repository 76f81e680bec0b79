#pragma once

// The state behind TTable, shared by the files that implement it: the store,
// the cursor over the current order and range, the edit buffer and the key
// entry. Only the TTable sources include this header.

#include "platform/table/MasterLink.h"
#include "platform/table/Table.h"
#include "platform/table/TableDriver.h"
#include "platform/table/TableError.h"
#include "platform/table/TableKeys.h"
#include "platform/table/TableOrder.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zam {

struct TTable::Impl {
    explicit Impl(TTable& table)
        : self(table) {}

    TTable& self;
    std::unique_ptr<RecordStore> store;
    std::string label;
    TDataSetState state = TDataSetState::Inactive;
    std::vector<std::unique_ptr<TField>> fields;
    TableDriver* driver = nullptr;          // the open table's, which keeps it
    std::unique_ptr<TableDriver> directory; // the driver when DatabaseName is a directory

    // The driver DatabaseName stands for; nullptr when none.
    TableDriver* namedDriver();

    // Index selection and the order it gives
    std::string indexName;
    std::string indexFieldNames;
    RowOrder order;

    TableKeys keys;
    MasterLink link;

    // Cursor at cur in the range [lo, hi) of positions in the current order
    std::size_t lo = 0;
    std::size_t hi = 0;
    std::size_t cur = 0;
    bool eof = true;
    bool bof = true;
    // Row and primary key of the last field read in browse state (for Refresh).
    mutable std::optional<std::pair<std::size_t, Record>> lastReadKey;

    // Editing: `original` holds the value before the edit of each field written.
    Record editBuffer;
    Record original;
    std::vector<int> written; // in the order first written
    bool modified = false;

    // Data-aware views
    std::vector<std::pair<int, std::function<void(TDataEvent)>>> listeners;
    int nextListenerId = 1;
    int disableCount = 0;

    // ---- basics ----

    const TableSchema& schema() const { return store->schema(); }
    std::size_t fieldCount() const { return schema().fields.size(); }
    bool active() const { return store != nullptr; }
    bool empty() const { return lo >= hi; }

    void requireActive() const {
        if (!active())
            throw TableError(label, "Die Tabelle ist nicht geöffnet");
    }

    // Inline on the hot path; the throwing part is out of line.
    void checkFieldNo(int fieldNo) const {
        if (!active() || fieldNo < 0 || static_cast<std::size_t>(fieldNo) >= fieldCount()) [[unlikely]]
            failFieldNo(fieldNo);
    }
    [[noreturn]] void failFieldNo(int fieldNo) const;

    const std::string& fieldName(int f) const { return schema().fields[static_cast<std::size_t>(f)].name; }
    std::size_t currentRow() const { return order.rowAt(cur); }

    std::optional<std::size_t> rowOfCurrent() const {
        if (!active() || empty())
            return std::nullopt;
        return currentRow();
    }

    void requireIndex() const {
        if (order.fields().empty())
            throw TableError(label, "Die Tabelle hat keinen Index für eine Schlüsselsuche");
    }

    // ---- notifications, state and bounds (Table.cpp) ----

    void notify(TDataEvent event);
    void setState(TDataSetState newState);
    void computeBounds();
    void followMaster(); // the master may have moved
    void restartRange(); // the master or its link changed: bounds anew, on the first record
    // The store changed `changed` fields (all when empty): the orders and the
    // range follow, the cursor stays on `keepRow`.
    void dataChanged(const std::vector<int>& changed, std::optional<std::size_t> keepRow);
    void open(std::unique_ptr<RecordStore> opened);
    void close();
    void changeOrder(const std::function<void()>& select);

    // ---- cursor (TableCursor.cpp) ----

    void moveTo(std::size_t pos) { cur = pos; }
    void moveToFirst();
    void landOn(std::size_t pos);                    // a search found the record at pos
    void placeOnRow(std::optional<std::size_t> row); // the row when in the range, else the nearest record
    int moveBy(int distance);

    // ---- editing and key entry (TableEditing.cpp) ----

    void checkBrowseMode(); // before the cursor moves
    void startEdit(TDataSetState editState);
    void post();
    void writeEdited(std::size_t f, Value value);
    std::vector<int> changedFields() const;
    void finishEdit();
    void cancel();
    void beginKeyState(KeyKind kind, bool clearBuffer);
    void endKeyState();
    std::size_t lookupFieldCount(const KeyBuffer& key) const;
    bool gotoKey();
    void gotoNearest();
    void assignKeyValues(const std::vector<Value>& values);
};

} // namespace zam
