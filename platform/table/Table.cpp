// TTable's life cycle and wiring: opening over a store and closing, reading
// fields, choosing the index, linking to a master and telling the data-aware
// views. The cursor moves in TableCursor.cpp; editing and key entry are in
// TableEditing.cpp, bookmarks and Refresh in TablePositions.cpp.

#include "platform/table/TableImpl.h"

#include "platform/table/Database.h"

#include <algorithm>

namespace zam {

// ---- notifications, state and bounds ----

// The lists are copied because a detail or a listener may change them; most
// tables have neither, and an event per record then costs no copy.
void TTable::Impl::notify(TDataEvent event) {
    // A mere state change moves no record, so details are left alone. Otherwise they follow before
    // the listeners run, and a view that reacts to this event finds the details already on their
    // new range.
    if (event != TDataEvent::StateChanged && !link.details.empty()) {
        for (TTable* detail : std::vector<TTable*>(link.details))
            detail->d->followMaster();
    }
    // DisableControls silences only the listeners; the details above have followed regardless.
    if (disableCount > 0 || listeners.empty())
        return;
    for (const auto& listener : decltype(listeners)(listeners))
        listener.second(event);
}

void TTable::Impl::setState(TDataSetState newState) {
    if (state == newState)
        return;
    state = newState;
    notify(TDataEvent::StateChanged);
}

void TTable::Impl::computeBounds() {
    // The range depends on the order, the record count and the master's key, which is nullopt
    // without an open master or master fields. The cursor is not moved, so callers must place it
    // afterwards with moveToFirst or placeOnRow.
    const auto bounds = keys.bounds(order, store->recordCount(), link.key(schema(), order.fields(), label));
    lo = bounds.lo;
    hi = bounds.hi;
}

void TTable::Impl::followMaster() {
    // masterMoved comes last because it needs a master and also stores the new values as seen.
    // When the values are unchanged the detail keeps its range and cursor.
    if (active() && link.master() && link.masterMoved(schema(), order.fields(), label))
        restartRange();
}

void TTable::Impl::restartRange() {
    checkBrowseMode();
    computeBounds();
    moveToFirst();
    notify(TDataEvent::DataSetChanged);
}

void TTable::Impl::dataChanged(const std::vector<int>& changed, std::optional<std::size_t> keepRow) {
    // order.dataChanged stands first in the condition so that the order hears of the change
    // whatever the other tests give. The short way also needs a non-empty range and the cursor
    // already on the row to keep.
    if (!order.dataChanged(changed) && !empty() && keepRow == currentRow()) {
        // The order and so the range stand; the cursor stays on the row as placeOnRow would leave it.
        eof = bof = false;
        return;
    }
    computeBounds();
    placeOnRow(keepRow);
}

void TTable::Impl::open(std::unique_ptr<RecordStore> opened) {
    store = std::move(opened);
    try {
        // The field objects survive a close, so a pointer from FindField still works after
        // reopening. Only missing ones are added: with 5 present and 8 columns, numbers 5 to 7 are
        // created.
        while (fields.size() < fieldCount())
            fields.push_back(std::make_unique<TField>(self, static_cast<int>(fields.size())));
        keys.clear(fieldCount());
        order.select(*store, indexName, indexFieldNames, label);
        keys.rangeActive = false;
        // Sets the values that followMaster will compare with at the master's next event.
        link.remember(schema(), order.fields(), label);
        computeBounds();
        moveToFirst();
    } catch (...) {
        store.reset();
        order.clear();
        throw;
    }
    setState(TDataSetState::Browse);
    notify(TDataEvent::DataSetChanged);
}

void TTable::Impl::close() {
    // Released before the test for an open table, so that a table whose opening failed halfway is
    // still taken off its database's list.
    if (driver) {
        driver->ReleaseTable(self);
        driver = nullptr;
    }
    if (!active())
        return;
    editBuffer.clear();
    original.clear();
    written.clear();
    modified = false;
    lastReadKey.reset();
    // The table is closed even when the store cannot finish its writes.
    const std::unique_ptr<RecordStore> closing = std::move(store);
    order.clear();
    keys.rangeActive = false;
    lo = hi = cur = 0;
    eof = bof = true;
    setState(TDataSetState::Inactive);
    notify(TDataEvent::DataSetChanged);
    // Comes last, after the buffers are dropped and the listeners told. If it throws, the table is
    // already inactive and `closing` still frees the store.
    closing->close();
}

// `select` only sets the index names. On a closed table that is enough, since open() reads them;
// on an open one the order is rebuilt and the cursor returns to the same record.
void TTable::Impl::changeOrder(const std::function<void()>& select) {
    if (!active()) {
        select();
        return;
    }
    checkBrowseMode();
    // The store's row number is kept rather than the cursor position, because positions change
    // their meaning with the new order.
    const auto row = rowOfCurrent();
    const std::string oldName = indexName;
    const std::string oldFieldNames = indexFieldNames;
    select();
    try {
        order.select(*store, indexName, indexFieldNames, label);
    } catch (...) {
        // The old names come back when the new index cannot be selected. Range and cursor have not
        // been touched at this point.
        indexName = oldName;
        indexFieldNames = oldFieldNames;
        throw;
    }
    // A range was entered for the fields of the old index and does not fit the new one.
    keys.rangeActive = false;
    computeBounds();
    placeOnRow(row);
    notify(TDataEvent::DataSetChanged);
}

// ---------------------------------------------------------------------------

TTable::TTable()
    : d(std::make_unique<Impl>(*this)) {
}

TTable::~TTable() {
    try {
        Close();
    } catch (...) {
        // Closing only drops buffers; nothing left to report from a destructor.
    }
    SetMasterSource(nullptr);
    for (TTable* detail : d->link.details) {
        // The link is cleared directly, because SetMasterSource would erase from the list this
        // loop is walking. Without this step the details would keep a pointer to a destroyed
        // table.
        detail->d->link.setMaster(nullptr);
        if (detail->Active()) {
            // Without a master the range is computed anew, and the detail stays on the record it
            // was showing.
            const auto row = detail->d->rowOfCurrent();
            detail->d->computeBounds();
            detail->d->placeOnRow(row);
        }
    }
}

void TTable::Impl::failFieldNo(int fieldNo) const {
    // Tested first, so that a closed table is reported as such and not as a wrong field number.
    requireActive();
    throw TableError(label, "Feldnummer " + std::to_string(fieldNo) + " ungültig");
}

// ---- open / close ----

void TTable::Open() {
    if (Active())
        return;
    d->label = TableName.empty() ? Name : TableName;
    TableDriver& driver = Driver();
    auto store = driver.OpenTable(*this);
    // Set only after OpenTable has succeeded, so close() does not release a table the driver never
    // took on.
    d->driver = &driver;
    try {
        d->open(std::move(store));
    } catch (...) {
        d->close(); // the database forgets the table again
        throw;
    }
}

void TTable::OpenWith(std::unique_ptr<RecordStore> store) {
    Close();
    d->label = TableName.empty() ? (Name.empty() ? std::string("Speichertabelle") : Name) : TableName;
    d->open(std::move(store));
}

void TTable::Close() {
    d->close();
}
bool TTable::Active() const {
    return d->active();
}

void TTable::SetActive(bool active) {
    if (active)
        Open();
    else
        Close();
}

TDataSetState TTable::State() const {
    return d->state;
}

TableDriver* TTable::Impl::namedDriver() {
    // A registered database takes precedence; only when none has this name is DatabaseName tried
    // as a directory. That driver is kept in the member `directory`, because the returned pointer
    // must outlive this call.
    if (TDatabase* database = Session().FindDatabase(self.DatabaseName))
        return database;
    directory = directoryDriver(self.DatabaseName);
    return directory.get();
}

TableDriver& TTable::Driver() {
    if (TableDriver* driver = d->namedDriver())
        return *driver;
    throw TableError(TableName, DatabaseName.empty() ? std::string("Keine Datenbank angegeben")
                                                     : "Datenbank '" + DatabaseName + "' ist nicht geöffnet");
}

bool TTable::Exists() {
    if (Active())
        return true;
    // Uses namedDriver instead of Driver, so an unknown database gives false and not an exception.
    TableDriver* driver = d->namedDriver();
    return driver && !TableName.empty() && driver->HasTable(TableName);
}

// ---- fields ----

TField& TTable::FieldByName(const std::string& name) {
    if (TField* field = FindField(name))
        return *field;
    throw FieldNotFoundError(d->label.empty() ? TableName : d->label, name);
}

TField* TTable::FindField(const std::string& name) {
    d->requireActive();
    // An unknown name gives nullptr here; FieldByName turns that into FieldNotFoundError.
    const int f = d->schema().fieldIndex(name);
    return f < 0 ? nullptr : d->fields[static_cast<std::size_t>(f)].get();
}

TField& TTable::Field(int fieldNo) {
    d->checkFieldNo(fieldNo);
    return *d->fields[static_cast<std::size_t>(fieldNo)];
}

int TTable::FieldCount() const {
    return d->active() ? static_cast<int>(d->fieldCount()) : 0;
}

const TableSchema& TTable::Schema() const {
    d->requireActive();
    return d->schema();
}

const Value* TTable::HeldFieldValue(int fieldNo) const {
    d->checkFieldNo(fieldNo);
    const auto f = static_cast<std::size_t>(fieldNo);
    // While a key is entered or a record edited, the value comes from that buffer, and the pointer
    // is good only as long as the buffer stands. nullptr sends TField::read on to
    // ReadStoredFieldValue.
    switch (d->state) {
    case TDataSetState::SetKey:
        return &d->keys.entered().values[f];
    case TDataSetState::Edit:
    case TDataSetState::Insert:
        return &d->editBuffer[f];
    default:
        return nullptr;
    }
}

// In browse state each field is read on its own; the key of its row is kept for Refresh.
Value TTable::ReadStoredFieldValue(int fieldNo) const {
    // An empty range has no current row, so its fields read as blank.
    if (d->empty())
        return Value{};
    const std::size_t row = d->currentRow();
    // The pair holds a row number and that row's primary key. The key is read again only when the
    // row differs, so reading ten fields of one record fetches it once.
    if (!d->lastReadKey) {
        d->lastReadKey.emplace(row, primaryKeyOf(*d->store, row));
    } else if (d->lastReadKey->first != row) {
        d->lastReadKey->first = row; // the buffer is reused: no allocation per record
        for (int k = 0; k < d->schema().keyFieldCount; ++k)
            d->lastReadKey->second[static_cast<std::size_t>(k)] = d->store->readField(row, k);
    }
    return d->store->readField(row, fieldNo);
}

const FieldDef& TTable::FieldDefinition(int fieldNo) const {
    d->checkFieldNo(fieldNo);
    return d->schema().fields[static_cast<std::size_t>(fieldNo)];
}

// ---- indexes ----

std::string TTable::IndexName() const {
    return d->indexName;
}

void TTable::SetIndexName(const std::string& name) {
    // IndexName and IndexFieldNames exclude each other: setting one clears the other. The call is
    // skipped only when the name is the same and no field names are in force.
    if (d->indexFieldNames.empty() && d->indexName == name)
        return;
    d->changeOrder([&] {
        d->indexName = name;
        d->indexFieldNames.clear();
    });
}

std::string TTable::IndexFieldNames() const {
    return d->indexFieldNames;
}

void TTable::SetIndexFieldNames(const std::string& names) {
    if (d->indexName.empty() && d->indexFieldNames == names)
        return;
    d->changeOrder([&] {
        d->indexFieldNames = names;
        d->indexName.clear();
    });
}

int TTable::IndexFieldCount() const {
    return d->active() ? static_cast<int>(d->order.fields().size()) : 0;
}

TField& TTable::IndexFields(int i) {
    d->requireActive();
    const auto& indexFields = d->order.fields();
    // `i` counts within the index, not the record: for an index over fields 2 and 0,
    // IndexFields(0) is field 2.
    if (i < 0 || static_cast<std::size_t>(i) >= indexFields.size())
        throw TableError(d->label, "Indexfeld " + std::to_string(i) + " existiert nicht");
    return Field(indexFields[static_cast<std::size_t>(i)]);
}

// ---- master/detail ----

TTable* TTable::MasterSource() const {
    return d->link.master();
}

void TTable::SetMasterSource(TTable* master) {
    TTable* previous = d->link.master();
    // Returning early for the same master also keeps this table from being listed twice among its
    // details.
    if (previous == master)
        return;
    if (previous) {
        auto& siblings = previous->d->link.details;
        // The link is held on both sides, here and in the master's list. Left in the old list,
        // this table would still be told of that master's moves.
        siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
    }
    d->link.setMaster(master);
    if (master)
        master->d->link.details.push_back(this);
    if (Active())
        d->restartRange();
}

std::string TTable::MasterFields() const {
    return d->link.fields();
}

void TTable::SetMasterFields(const std::string& fields) {
    d->link.setFields(fields);
    // With an open master, more names than the index has fields raise TableError here, when the
    // range is computed.
    if (Active())
        d->restartRange();
}

// ---- data-aware views ----

void TTable::DisableControls() {
    ++d->disableCount;
}

void TTable::EnableControls() {
    if (d->disableCount == 0)
        return;
    // Calls nest: after two DisableControls only the second EnableControls sends an event. That
    // single DataSetChanged stands in for the ones held back, and surplus calls are ignored above.
    if (--d->disableCount == 0)
        d->notify(TDataEvent::DataSetChanged);
}

bool TTable::ControlsDisabled() const {
    return d->disableCount > 0;
}

int TTable::AddListener(std::function<void(TDataEvent)> listener) {
    // Numbers only count up, so the id of a removed listener is not given to a later one.
    const int id = d->nextListenerId++;
    d->listeners.emplace_back(id, std::move(listener));
    return id;
}

void TTable::RemoveListener(int id) {
    auto& listeners = d->listeners;
    // An unknown id removes nothing. A listener removed while an event is being sent still gets
    // that event, because notify walks a copy of the list.
    listeners.erase(
        std::remove_if(listeners.begin(), listeners.end(), [id](const auto& l) { return l.first == id; }),
        listeners.end());
}

} // namespace zam
