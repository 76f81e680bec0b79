#include "platform/Table.h"

#include "platform/Database.h"
#include "platform/FieldConvert.h"
#include "platform/FileSystem.h"
#include "platform/TableError.h"
#include "platform/paradox/ParadoxStore.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <numeric>

namespace zam {

namespace fs = std::filesystem;

namespace {

enum KeyKind { LookupKey = 0, RangeStartKey = 1, RangeEndKey = 2 };

// One key buffer: the values entered in key state, which of them were
// assigned, and the KeyFieldCount and KeyExclusive that went with them.
struct KeyBuffer {
    Record values;
    std::vector<bool> assigned;
    int fieldCount = 0;
    bool exclusive = false;

    void clear(std::size_t fields) {
        values.assign(fields, Value{});
        assigned.assign(fields, false);
        fieldCount = 0;
        exclusive = false;
    }
};

// An order of the rows: store order, or a permutation sorted by index fields.
struct SortedRows {
    std::vector<std::size_t> rows;      // position -> row
    std::vector<std::size_t> positions; // row -> position
};

struct Order {
    std::vector<int> fields;
    bool caseInsensitive = false;
    std::string cacheKey;                    // empty: store order
    std::shared_ptr<const SortedRows> sorted;
};

struct CachedOrder {
    std::vector<int> fields;
    std::shared_ptr<const SortedRows> sorted;
};

struct BookmarkData {
    const void* owner;
    std::size_t row;
    Record key; // primary key values, to find the record again after inserts
};

std::vector<std::string> splitNames(const std::string& names) {
    std::vector<std::string> result;
    std::size_t start = 0;
    while (start <= names.size()) {
        auto end = names.find(';', start);
        if (end == std::string::npos)
            end = names.size();
        std::string name = names.substr(start, end - start);
        const auto first = name.find_first_not_of(' ');
        const auto last = name.find_last_not_of(' ');
        if (first != std::string::npos)
            result.push_back(name.substr(first, last - first + 1));
        start = end + 1;
    }
    return result;
}

bool intersects(const std::vector<int>& a, const std::vector<int>& b) {
    return std::any_of(a.begin(), a.end(), [&b](int f) { return std::find(b.begin(), b.end(), f) != b.end(); });
}

} // namespace

struct TTable::Impl {
    explicit Impl(TTable& table) : self(table) {}

    TTable& self;
    std::unique_ptr<RecordStore> store;
    std::string label;
    TDataSetState state = TDataSetState::Inactive;
    std::vector<std::unique_ptr<TField>> fields;
    TDatabase* database = nullptr;

    // Index selection and the orders built for it
    std::string indexName;
    std::string indexFieldNames;
    Order order;
    std::map<std::string, CachedOrder> orderCache;

    // Range [lo, hi) in positions of the current order; cursor at cur
    bool rangeActive = false;
    std::size_t rangeHint = 0; // where the last range began: the next search starts there
    std::size_t lo = 0;
    std::size_t hi = 0;
    std::size_t cur = 0;
    bool eof = true;
    bool bof = true;
    mutable std::optional<Record> current;
    // Row and primary key of the last field read without `current` (for Refresh).
    mutable std::optional<std::pair<std::size_t, Record>> lastReadKey;

    // Editing
    Record editBuffer;
    Record original;
    bool modified = false;

    // Key entry
    KeyBuffer keys[3];
    KeyKind activeKey = LookupKey;
    int keyFieldCount = 0; // of the buffer being entered
    bool keyExclusive = false;

    // Master/detail
    TTable* master = nullptr;
    std::string masterFields;
    std::vector<TTable*> details;
    std::optional<Record> lastMasterValues;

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

    void checkFieldNo(int fieldNo) const {
        requireActive();
        if (fieldNo < 0 || static_cast<std::size_t>(fieldNo) >= fieldCount())
            throw TableError(label, "Feldnummer " + std::to_string(fieldNo) + " ungültig");
    }

    const std::string& fieldName(int f) const { return schema().fields[static_cast<std::size_t>(f)].name; }

    std::size_t rowAt(std::size_t pos) const { return order.sorted ? order.sorted->rows[pos] : pos; }
    std::size_t positionOf(std::size_t row) const { return order.sorted ? order.sorted->positions[row] : row; }
    std::size_t currentRow() const { return rowAt(cur); }

    int compareValues(int field, const Value& a, const Value& b) const {
        if (order.caseInsensitive) {
            const auto* sa = std::get_if<std::string>(&a);
            const auto* sb = std::get_if<std::string>(&b);
            if (sa && sb)
                return compareNoCase(*sa, *sb);
        }
        return store->compare(field, a, b);
    }

    // ---- notifications ----

    void notify(TDataEvent event) {
        if (event != TDataEvent::StateChanged) {
            for (TTable* detail : std::vector<TTable*>(details))
                detail->d->followMaster();
        }
        if (disableCount > 0)
            return;
        for (const auto& listener : decltype(listeners)(listeners))
            listener.second(event);
    }

    void setState(TDataSetState newState) {
        if (state == newState)
            return;
        state = newState;
        notify(TDataEvent::StateChanged);
    }

    // ---- orders ----

    std::shared_ptr<const SortedRows> sortRows(const std::vector<int>& byFields) const {
        const std::size_t n = store->recordCount();
        std::vector<Record> keyValues(n);
        for (std::size_t row = 0; row < n; ++row) {
            keyValues[row].reserve(byFields.size());
            for (int f : byFields)
                keyValues[row].push_back(store->readField(row, f));
        }
        auto sorted = std::make_shared<SortedRows>();
        sorted->rows.resize(n);
        std::iota(sorted->rows.begin(), sorted->rows.end(), std::size_t{0});
        std::stable_sort(sorted->rows.begin(), sorted->rows.end(), [&](std::size_t a, std::size_t b) {
            for (std::size_t i = 0; i < byFields.size(); ++i) {
                if (const int c = compareValues(byFields[i], keyValues[a][i], keyValues[b][i]); c != 0)
                    return c < 0;
            }
            return false;
        });
        sorted->positions.resize(n);
        for (std::size_t pos = 0; pos < n; ++pos)
            sorted->positions[sorted->rows[pos]] = pos;
        return sorted;
    }

    void buildSorted() {
        if (order.cacheKey.empty()) {
            order.sorted.reset();
            return;
        }
        auto& cached = orderCache[order.cacheKey];
        if (!cached.sorted)
            cached = CachedOrder{order.fields, sortRows(order.fields)};
        order.sorted = cached.sorted;
    }

    Order primaryOrder() const {
        Order primary;
        for (int f = 0; f < schema().keyFieldCount; ++f)
            primary.fields.push_back(f);
        return primary;
    }

    Order orderFromIndexName(const std::string& name) const {
        if (name.empty())
            return primaryOrder();
        const IndexDef* index = schema().findIndex(name);
        if (!index)
            throw TableError(label, "Index '" + name + "' nicht gefunden");
        Order byIndex;
        byIndex.fields = index->fields;
        byIndex.caseInsensitive = index->caseInsensitive;
        byIndex.cacheKey = "X:" + index->name;
        return byIndex;
    }

    Order orderFromFieldNames(const std::string& names) const {
        Order byFields;
        for (const auto& name : splitNames(names)) {
            const int f = schema().fieldIndex(name);
            if (f < 0)
                throw FieldNotFoundError(label, name);
            byFields.fields.push_back(f);
        }
        const auto primary = primaryOrder().fields;
        const bool leadsPrimary = byFields.fields.size() <= primary.size() &&
                                  std::equal(byFields.fields.begin(), byFields.fields.end(), primary.begin());
        if (!leadsPrimary) {
            byFields.cacheKey = "F:";
            for (int f : byFields.fields)
                byFields.cacheKey += std::to_string(f) + ",";
        }
        return byFields;
    }

    Order selectedOrder() const {
        return indexFieldNames.empty() ? orderFromIndexName(indexName) : orderFromFieldNames(indexFieldNames);
    }

    // Drops the orders that a change of `changed` fields (all when empty) may
    // have disturbed and rebuilds the current one, keeping the current record.
    void dataChanged(const std::vector<int>& changed, std::optional<std::size_t> keepRow) {
        for (auto it = orderCache.begin(); it != orderCache.end();) {
            const bool stale = changed.empty() || intersects(it->second.fields, changed);
            it = stale ? orderCache.erase(it) : std::next(it);
        }
        if (changed.empty() || intersects(order.fields, changed))
            buildSorted();
        computeBounds();
        placeOnRow(keepRow);
    }

    // ---- searching ----

    int compareRowToKey(std::size_t row, const Record& key, std::size_t count) const {
        for (std::size_t i = 0; i < count; ++i) {
            const int f = order.fields[i];
            if (const int c = compareValues(f, store->readField(row, f), key[static_cast<std::size_t>(f)]); c != 0)
                return c;
        }
        return 0;
    }

    // First position in [from, to) whose key is not less (upper: greater) than `key`.
    std::size_t bound(const Record& key, std::size_t count, std::size_t from, std::size_t to, bool upper) const {
        while (from < to) {
            const std::size_t mid = from + (to - from) / 2;
            const int c = compareRowToKey(rowAt(mid), key, count);
            if (c < 0 || (upper && c == 0))
                from = mid + 1;
            else
                to = mid;
        }
        return from;
    }

    // bound over [0, n) that starts at `hint` when the answer lies at or after
    // it: ranges that move forward (a detail range per master record) search
    // from the previous range's position, in steps that double, instead of
    // bisecting the whole table again.
    std::size_t boundFrom(const Record& key, std::size_t count, std::size_t hint, std::size_t n, bool upper) const {
        const auto before = [&](std::size_t pos) {
            const int c = compareRowToKey(rowAt(pos), key, count);
            return c < 0 || (upper && c == 0);
        };
        hint = std::min(hint, n);
        if (hint > 0 && !before(hint - 1))
            return bound(key, count, 0, hint - 1, upper);
        std::size_t from = hint; // every position before `from` lies before the key
        for (std::size_t step = 1;; step *= 2) {
            const std::size_t probe = from + step - 1;
            if (probe >= n)
                return bound(key, count, from, n, upper);
            if (!before(probe))
                return bound(key, count, from, probe, upper);
            from = probe + 1;
        }
    }

    // Leading index fields a search with this buffer uses; 0 for none assigned.
    std::size_t usedFields(const KeyBuffer& buffer) const {
        const std::size_t indexFields = order.fields.size();
        if (buffer.fieldCount > 0)
            return std::min(static_cast<std::size_t>(buffer.fieldCount), indexFields);
        std::size_t assigned = 0;
        while (assigned < indexFields && buffer.assigned[static_cast<std::size_t>(order.fields[assigned])])
            ++assigned;
        return assigned;
    }

    void requireIndex() const {
        if (order.fields.empty())
            throw TableError(label, "Die Tabelle hat keinen Index für eine Schlüsselsuche");
    }

    // ---- ranges ----

    std::optional<Record> masterValues() const {
        if (!master || !master->Active() || masterFields.empty())
            return std::nullopt;
        Record values(fieldCount());
        const auto names = splitNames(masterFields);
        if (names.size() > order.fields.size())
            throw TableError(label, "Der Index hat weniger Felder als die Master-Felder '" + masterFields + "'");
        for (std::size_t i = 0; i < names.size(); ++i) {
            const int f = order.fields[i];
            values[static_cast<std::size_t>(f)] =
                valueForType(master->FieldByName(names[i]).AsValue(), schema().fields[static_cast<std::size_t>(f)].type);
        }
        return values;
    }

    void computeBounds() {
        const std::size_t n = store->recordCount();
        const std::size_t hint = rangeHint;
        lo = 0;
        hi = n;
        if (rangeActive) {
            const KeyBuffer& start = keys[RangeStartKey];
            if (const std::size_t count = usedFields(start); count > 0)
                lo = boundFrom(start.values, count, hint, n, start.exclusive);
            const KeyBuffer& end = keys[RangeEndKey];
            if (const std::size_t count = usedFields(end); count > 0)
                hi = boundFrom(end.values, count, lo, n, !end.exclusive);
        }
        if (const auto values = masterValues()) {
            if (master->IsEmpty()) {
                hi = lo;
            } else {
                const std::size_t count = splitNames(masterFields).size();
                lo = std::max(lo, boundFrom(*values, count, std::max(lo, hint), n, false));
                hi = std::min(hi, boundFrom(*values, count, lo, n, true));
            }
        }
        hi = std::max(hi, lo);
        if (lo > 0 || hi < n)
            rangeHint = lo;
    }

    void followMaster() {
        if (!active() || !master)
            return;
        auto values = masterValues();
        if (master->Active() && master->IsEmpty())
            values = Record{};
        if (values == lastMasterValues)
            return;
        lastMasterValues = values;
        checkBrowseMode();
        computeBounds();
        moveToFirst();
        notify(TDataEvent::DataSetChanged);
    }

    // ---- cursor ----

    void moveTo(std::size_t pos) {
        cur = pos;
        current.reset();
    }

    void moveToFirst() {
        moveTo(lo);
        bof = true;
        eof = empty();
    }

    // Positions on `row` when it lies in the range, else on the nearest record.
    void placeOnRow(std::optional<std::size_t> row) {
        if (empty()) {
            moveToFirst();
            return;
        }
        std::size_t pos = row && *row < store->recordCount() ? positionOf(*row) : cur;
        pos = std::clamp(pos, lo, hi - 1);
        moveTo(pos);
        eof = bof = false;
    }

    std::optional<std::size_t> rowOfCurrent() const {
        if (!active() || empty())
            return std::nullopt;
        return currentRow();
    }

    int moveBy(int distance) {
        checkBrowseMode();
        if (empty()) {
            eof = bof = true;
            return 0;
        }
        int moved = 0;
        if (distance > 0) {
            const auto room = static_cast<long long>(hi - 1 - cur);
            moved = static_cast<int>(std::min<long long>(distance, room));
            eof = moved < distance;
            if (moved > 0)
                bof = false;
        } else if (distance < 0) {
            const auto room = static_cast<long long>(cur - lo);
            moved = -static_cast<int>(std::min<long long>(-static_cast<long long>(distance), room));
            bof = moved > distance;
            if (moved < 0)
                eof = false;
        }
        if (moved != 0) {
            moveTo(static_cast<std::size_t>(static_cast<long long>(cur) + moved));
            notify(TDataEvent::Scrolled);
        }
        return moved;
    }

    const Record& currentRecord() const {
        if (!current)
            current = store->read(currentRow());
        return *current;
    }

    // ---- editing ----

    // Before the cursor moves: a pending edit is posted (or dropped when
    // nothing was set), an entered key is kept.
    void checkBrowseMode() {
        requireActive();
        if (state == TDataSetState::Edit || state == TDataSetState::Insert) {
            if (modified)
                post();
            else
                cancel();
        } else if (state == TDataSetState::SetKey) {
            endKeyState(keyFieldCount, keyExclusive);
        }
    }

    void startEdit(TDataSetState editState) {
        requireActive();
        if (state == TDataSetState::SetKey)
            endKeyState(keyFieldCount, keyExclusive);
        if (editState == TDataSetState::Edit && !empty())
            editBuffer = currentRecord();
        else
            editBuffer.assign(fieldCount(), Value{});
        original = editBuffer;
        modified = false;
        setState(editState);
    }

    void post() {
        requireActive();
        if (state == TDataSetState::SetKey) {
            endKeyState(keyFieldCount, keyExclusive);
            return;
        }
        if (state == TDataSetState::Insert) {
            const std::size_t row = store->insert(editBuffer);
            finishEdit();
            dataChanged({}, row);
        } else if (state == TDataSetState::Edit) {
            const auto changed = changedFields();
            const std::size_t row = currentRow();
            if (!changed.empty())
                store->update(row, changed, editBuffer);
            finishEdit();
            if (!changed.empty())
                dataChanged(changed, row);
        } else {
            throw TableError(label, "Die Tabelle ist nicht im Bearbeitungs- oder Einfügemodus");
        }
        notify(TDataEvent::DataSetChanged);
    }

    std::vector<int> changedFields() const {
        std::vector<int> changed;
        for (std::size_t i = 0; i < editBuffer.size(); ++i) {
            if (editBuffer[i] == original[i])
                continue;
            const int f = static_cast<int>(i);
            if (store->isIndexedField(f))
                throw TableError(label, "Das Feld '" + fieldName(f) +
                                            "' gehört zu einem Index und kann nicht geändert werden");
            changed.push_back(f);
        }
        return changed;
    }

    void finishEdit() {
        editBuffer.clear();
        original.clear();
        modified = false;
        current.reset();
        setState(TDataSetState::Browse);
    }

    void cancel() {
        if (state == TDataSetState::Edit || state == TDataSetState::Insert) {
            finishEdit();
            notify(TDataEvent::DataSetChanged);
        } else if (state == TDataSetState::SetKey) {
            setState(TDataSetState::Browse);
        }
    }

    // ---- key state ----

    void beginKeyState(KeyKind kind, bool clearBuffer) {
        checkBrowseMode();
        activeKey = kind;
        KeyBuffer& buffer = keys[kind];
        if (clearBuffer)
            buffer.clear(fieldCount());
        keyFieldCount = buffer.fieldCount;
        keyExclusive = buffer.exclusive;
        setState(TDataSetState::SetKey);
    }

    void endKeyState(int keyFieldCount, bool exclusive) {
        if (state != TDataSetState::SetKey)
            return;
        keys[activeKey].fieldCount = keyFieldCount;
        keys[activeKey].exclusive = exclusive;
        setState(TDataSetState::Browse);
    }

    bool gotoKey() {
        checkBrowseMode();
        requireIndex();
        const KeyBuffer& key = keys[LookupKey];
        std::size_t count = usedFields(key);
        if (count == 0)
            count = order.fields.size();
        const std::size_t pos = bound(key.values, count, lo, hi, false);
        if (pos >= hi || compareRowToKey(rowAt(pos), key.values, count) != 0)
            return false;
        moveTo(pos);
        eof = bof = false;
        notify(TDataEvent::Scrolled);
        return true;
    }

    void gotoNearest() {
        checkBrowseMode();
        requireIndex();
        const KeyBuffer& key = keys[LookupKey];
        std::size_t count = usedFields(key);
        if (count == 0)
            count = order.fields.size();
        if (empty())
            return;
        std::size_t pos = bound(key.values, count, lo, hi, key.exclusive);
        if (pos >= hi)
            pos = hi - 1;
        moveTo(pos);
        eof = bof = false;
        notify(TDataEvent::Scrolled);
    }

    void assignKeyValues(const std::vector<Value>& values) {
        if (values.size() > order.fields.size())
            throw TableError(label, "Mehr Schlüsselwerte als Indexfelder");
        for (std::size_t i = 0; i < values.size(); ++i)
            self.WriteFieldValue(order.fields[i], values[i]);
        keyFieldCount = static_cast<int>(values.size());
    }

    // ---- opening and closing ----

    void open(std::unique_ptr<RecordStore> opened) {
        store = std::move(opened);
        try {
            while (fields.size() < fieldCount())
                fields.push_back(std::make_unique<TField>(self, static_cast<int>(fields.size())));
            for (auto& key : keys)
                key.clear(fieldCount());
            order = selectedOrder();
            buildSorted();
            rangeActive = false;
            lastMasterValues = masterValues();
            computeBounds();
            moveToFirst();
        } catch (...) {
            store.reset();
            orderCache.clear();
            throw;
        }
        setState(TDataSetState::Browse);
        notify(TDataEvent::DataSetChanged);
    }

    void close() {
        if (database) {
            database->DetachTable(&self);
            database = nullptr;
        }
        if (!active())
            return;
        editBuffer.clear();
        original.clear();
        modified = false;
        current.reset();
        lastReadKey.reset();
        // The table is closed even when the store cannot finish its writes.
        const std::unique_ptr<RecordStore> closing = std::move(store);
        orderCache.clear();
        order = Order{};
        rangeActive = false;
        lo = hi = cur = 0;
        eof = bof = true;
        setState(TDataSetState::Inactive);
        notify(TDataEvent::DataSetChanged);
        closing->close();
    }

    void changeOrder(const std::function<void()>& select) {
        if (!active()) {
            select();
            return;
        }
        checkBrowseMode();
        const auto row = rowOfCurrent();
        const std::string oldName = indexName;
        const std::string oldFieldNames = indexFieldNames;
        select();
        try {
            order = selectedOrder();
            buildSorted();
        } catch (...) {
            indexName = oldName;
            indexFieldNames = oldFieldNames;
            throw;
        }
        rangeActive = false;
        computeBounds();
        placeOnRow(row);
        notify(TDataEvent::DataSetChanged);
    }

    // ---- bookmarks ----

    Record primaryKeyOf(std::size_t row) const {
        Record key(fieldCount());
        for (int f = 0; f < schema().keyFieldCount; ++f)
            key[static_cast<std::size_t>(f)] = store->readField(row, f);
        return key;
    }

    bool rowHasKey(std::size_t row, const Record& key) const {
        for (int f = 0; f < schema().keyFieldCount; ++f) {
            if (store->compare(f, store->readField(row, f), key[static_cast<std::size_t>(f)]) != 0)
                return false;
        }
        return true;
    }

    // The row of a record identified by its primary key: store order is key order.
    std::optional<std::size_t> findRowByKey(const Record& key) const {
        std::size_t from = 0;
        std::size_t to = store->recordCount();
        while (from < to) {
            const std::size_t mid = from + (to - from) / 2;
            int c = 0;
            for (int f = 0; f < schema().keyFieldCount && c == 0; ++f)
                c = store->compare(f, store->readField(mid, f), key[static_cast<std::size_t>(f)]);
            if (c < 0)
                from = mid + 1;
            else
                to = mid;
        }
        if (from < store->recordCount() && rowHasKey(from, key))
            return from;
        return std::nullopt;
    }

    std::optional<std::size_t> locateRow(const BookmarkData& mark) const {
        if (mark.row < store->recordCount() && (schema().keyFieldCount == 0 || rowHasKey(mark.row, mark.key)))
            return mark.row;
        if (schema().keyFieldCount == 0)
            return std::nullopt;
        return findRowByKey(mark.key);
    }
};

// ---------------------------------------------------------------------------

TTable::TTable() : d(std::make_unique<Impl>(*this)) {}

TTable::~TTable() {
    try {
        Close();
    } catch (...) {
        // Closing only drops buffers; nothing left to report from a destructor.
    }
    SetMasterSource(nullptr);
    for (TTable* detail : d->details) {
        detail->d->master = nullptr;
        if (detail->Active()) {
            const auto row = detail->d->rowOfCurrent();
            detail->d->computeBounds();
            detail->d->placeOnRow(row);
        }
    }
}

// ---- open / close ----

void TTable::Open() {
    if (Active())
        return;
    d->label = TableName.empty() ? Name : TableName;
    d->open(OpenStore());
}

void TTable::OpenWith(std::unique_ptr<RecordStore> store) {
    Close();
    d->label = TableName.empty() ? (Name.empty() ? std::string("Speichertabelle") : Name) : TableName;
    d->open(std::move(store));
}

void TTable::Close() { d->close(); }
bool TTable::Active() const { return d->active(); }

void TTable::SetActive(bool active) {
    if (active)
        Open();
    else
        Close();
}

TDataSetState TTable::State() const { return d->state; }

namespace {

// The directory a table's DatabaseName stands for: an open database of that
// name, or else an absolute directory path.
std::optional<fs::path> databaseDirectory(const std::string& databaseName, TDatabase** database) {
    if (TDatabase* db = Session().FindDatabase(databaseName)) {
        if (database)
            *database = db;
        return fs::path(db->Directory());
    }
    const fs::path path(databaseName);
    if (databaseName.empty() || !path.is_absolute())
        return std::nullopt;
    return resolveNoCase(path);
}

} // namespace

std::unique_ptr<RecordStore> TTable::OpenStore() {
    TDatabase* db = nullptr;
    const auto dir = databaseDirectory(DatabaseName, &db);
    if (!dir) {
        throw TableError(TableName, DatabaseName.empty() ? std::string("Keine Datenbank angegeben")
                                                         : "Datenbank '" + DatabaseName + "' ist nicht geöffnet");
    }
    const auto file = findEntryNoCase(*dir, TableName);
    if (!file || !fs::is_regular_file(*file))
        throw TableError(TableName, "Tabelle nicht gefunden in " + dir->string());
    auto store = openParadoxStore(*file);
    if (db) {
        db->AttachTable(this);
        d->database = db;
    }
    return store;
}

bool TTable::Exists() {
    if (Active())
        return true;
    const auto dir = databaseDirectory(DatabaseName, nullptr);
    if (!dir || TableName.empty())
        return false;
    const auto file = findEntryNoCase(*dir, TableName);
    std::error_code ec;
    return file && fs::is_regular_file(*file, ec);
}

TDatabase* TTable::Database() const { return d->database; }

// ---- navigation ----

void TTable::First() {
    d->checkBrowseMode();
    d->moveToFirst();
    d->notify(TDataEvent::Scrolled);
}

void TTable::Last() {
    d->checkBrowseMode();
    if (d->empty()) {
        d->moveToFirst();
    } else {
        d->moveTo(d->hi - 1);
        d->bof = false;
        d->eof = true;
    }
    d->notify(TDataEvent::Scrolled);
}

void TTable::Next() { d->moveBy(1); }
void TTable::Prior() { d->moveBy(-1); }
int TTable::MoveBy(int distance) { return d->moveBy(distance); }
bool TTable::Eof() const { return !d->active() || d->eof; }
bool TTable::Bof() const { return !d->active() || d->bof; }

int TTable::RecordCount() const {
    d->requireActive();
    return static_cast<int>(d->hi - d->lo);
}

int TTable::RecNo() const {
    if (!d->active() || d->empty())
        return 0;
    return static_cast<int>(d->cur - d->lo + 1);
}

bool TTable::IsEmpty() const { return !d->active() || d->empty(); }

// ---- fields ----

TField& TTable::FieldByName(const std::string& name) {
    if (TField* field = FindField(name))
        return *field;
    throw FieldNotFoundError(d->label.empty() ? TableName : d->label, name);
}

TField* TTable::FindField(const std::string& name) {
    d->requireActive();
    const int f = d->schema().fieldIndex(name);
    return f < 0 ? nullptr : d->fields[static_cast<std::size_t>(f)].get();
}

TField& TTable::Field(int fieldNo) {
    d->checkFieldNo(fieldNo);
    return *d->fields[static_cast<std::size_t>(fieldNo)];
}

int TTable::FieldCount() const { return d->active() ? static_cast<int>(d->fieldCount()) : 0; }

const TableSchema& TTable::Schema() const {
    d->requireActive();
    return d->schema();
}

Value TTable::ReadFieldValue(int fieldNo) const {
    d->checkFieldNo(fieldNo);
    const auto f = static_cast<std::size_t>(fieldNo);
    switch (d->state) {
    case TDataSetState::SetKey:
        return d->keys[d->activeKey].values[f];
    case TDataSetState::Edit:
    case TDataSetState::Insert:
        return d->editBuffer[f];
    default:
        // One field is read on its own; the whole record only once it is loaded (Edit).
        if (d->empty())
            return Value{};
        if (d->current)
            return (*d->current)[f];
        const std::size_t row = d->currentRow();
        if (!d->lastReadKey) {
            d->lastReadKey.emplace(row, d->primaryKeyOf(row));
        } else if (d->lastReadKey->first != row) {
            d->lastReadKey->first = row; // the buffer is reused: no allocation per record
            for (int k = 0; k < d->schema().keyFieldCount; ++k)
                d->lastReadKey->second[static_cast<std::size_t>(k)] = d->store->readField(row, k);
        }
        return d->store->readField(row, fieldNo);
    }
}

void TTable::WriteFieldValue(int fieldNo, const Value& value) {
    d->checkFieldNo(fieldNo);
    const FieldDef& def = FieldDefinition(fieldNo);
    const auto f = static_cast<std::size_t>(fieldNo);
    if (def.type == FieldType::Memo || def.type == FieldType::Blob || def.type == FieldType::Bytes)
        throw TableError(d->label, "Das Feld '" + def.name + "' kann nicht geändert werden");
    switch (d->state) {
    case TDataSetState::SetKey: {
        KeyBuffer& key = d->keys[d->activeKey];
        key.values[f] = valueForType(value, def.type);
        key.assigned[f] = true;
        return;
    }
    case TDataSetState::Edit:
    case TDataSetState::Insert:
        d->editBuffer[f] = valueForType(value, def.type);
        d->modified = true;
        d->notify(TDataEvent::RecordChanged);
        return;
    default:
        throw TableError(d->label, "Die Tabelle ist nicht im Bearbeitungs- oder Einfügemodus");
    }
}

const FieldDef& TTable::FieldDefinition(int fieldNo) const {
    d->checkFieldNo(fieldNo);
    return d->schema().fields[static_cast<std::size_t>(fieldNo)];
}

// ---- editing ----

void TTable::Edit() {
    d->requireActive();
    if (d->state == TDataSetState::Edit || d->state == TDataSetState::Insert)
        return;
    d->startEdit(d->empty() ? TDataSetState::Insert : TDataSetState::Edit);
}

void TTable::Append() {
    d->checkBrowseMode();
    d->startEdit(TDataSetState::Insert);
}

void TTable::Insert() { Append(); }
void TTable::Post() { d->post(); }
void TTable::Cancel() { d->cancel(); }

// ---- indexes ----

std::string TTable::IndexName() const { return d->indexName; }

void TTable::SetIndexName(const std::string& name) {
    if (d->indexFieldNames.empty() && d->indexName == name)
        return;
    d->changeOrder([&] {
        d->indexName = name;
        d->indexFieldNames.clear();
    });
}

std::string TTable::IndexFieldNames() const { return d->indexFieldNames; }

void TTable::SetIndexFieldNames(const std::string& names) {
    if (d->indexName.empty() && d->indexFieldNames == names)
        return;
    d->changeOrder([&] {
        d->indexFieldNames = names;
        d->indexName.clear();
    });
}

int TTable::IndexFieldCount() const { return d->active() ? static_cast<int>(d->order.fields.size()) : 0; }

TField& TTable::IndexFields(int i) {
    d->requireActive();
    if (i < 0 || static_cast<std::size_t>(i) >= d->order.fields.size())
        throw TableError(d->label, "Indexfeld " + std::to_string(i) + " existiert nicht");
    return Field(d->order.fields[static_cast<std::size_t>(i)]);
}

// ---- key entry and searches ----

void TTable::SetKey() { d->beginKeyState(LookupKey, true); }
void TTable::EditKey() { d->beginKeyState(LookupKey, false); }

int TTable::KeyFieldCount() const { return d->keyFieldCount; }
void TTable::SetKeyFieldCount(int count) { d->keyFieldCount = count; }
bool TTable::KeyExclusive() const { return d->keyExclusive; }
void TTable::SetKeyExclusive(bool exclusive) { d->keyExclusive = exclusive; }

bool TTable::GotoKey() {
    d->endKeyState(d->keyFieldCount, d->keyExclusive);
    return d->gotoKey();
}

void TTable::GotoNearest() {
    d->endKeyState(d->keyFieldCount, d->keyExclusive);
    d->gotoNearest();
}

bool TTable::FindKey(const std::vector<Value>& values) {
    SetKey();
    d->assignKeyValues(values);
    return GotoKey();
}

void TTable::FindNearest(const std::vector<Value>& values) {
    SetKey();
    d->assignKeyValues(values);
    GotoNearest();
}

// ---- ranges ----

void TTable::SetRangeStart() { d->beginKeyState(RangeStartKey, true); }
void TTable::SetRangeEnd() { d->beginKeyState(RangeEndKey, true); }
void TTable::EditRangeStart() { d->beginKeyState(RangeStartKey, false); }
void TTable::EditRangeEnd() { d->beginKeyState(RangeEndKey, false); }

void TTable::ApplyRange() {
    d->endKeyState(d->keyFieldCount, d->keyExclusive);
    d->checkBrowseMode();
    d->requireIndex();
    d->rangeActive = true;
    d->computeBounds();
    d->moveToFirst();
    d->notify(TDataEvent::DataSetChanged);
}

void TTable::SetRange(const std::vector<Value>& start, const std::vector<Value>& end) {
    SetRangeStart();
    d->assignKeyValues(start);
    SetRangeEnd();
    d->assignKeyValues(end);
    ApplyRange();
}

void TTable::CancelRange() {
    d->checkBrowseMode();
    if (!d->rangeActive)
        return;
    const auto row = d->rowOfCurrent();
    d->rangeActive = false;
    d->computeBounds();
    d->placeOnRow(row);
    d->notify(TDataEvent::DataSetChanged);
}

// ---- master/detail ----

TTable* TTable::MasterSource() const { return d->master; }

void TTable::SetMasterSource(TTable* master) {
    if (d->master == master)
        return;
    if (d->master) {
        auto& siblings = d->master->d->details;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
    }
    d->master = master;
    if (master)
        master->d->details.push_back(this);
    d->lastMasterValues.reset();
    if (Active()) {
        d->checkBrowseMode();
        d->computeBounds();
        d->moveToFirst();
        d->notify(TDataEvent::DataSetChanged);
    }
}

std::string TTable::MasterFields() const { return d->masterFields; }

void TTable::SetMasterFields(const std::string& fields) {
    d->masterFields = fields;
    d->lastMasterValues.reset();
    if (Active()) {
        d->checkBrowseMode();
        d->computeBounds();
        d->moveToFirst();
        d->notify(TDataEvent::DataSetChanged);
    }
}

// ---- positions ----

TBookmark TTable::GetBookmark() const {
    const auto row = d->rowOfCurrent();
    if (!row)
        return nullptr;
    return std::make_shared<const BookmarkData>(BookmarkData{d.get(), *row, d->primaryKeyOf(*row)});
}

void TTable::GotoBookmark(const TBookmark& bookmark) {
    if (!bookmark)
        return;
    d->checkBrowseMode();
    const auto* mark = static_cast<const BookmarkData*>(bookmark.get());
    if (mark->owner != d.get())
        throw TableError(d->label, "Das Lesezeichen gehört zu einer anderen Tabelle");
    const auto row = d->locateRow(*mark);
    const std::size_t pos = row ? d->positionOf(*row) : 0;
    if (!row || pos < d->lo || pos >= d->hi)
        throw TableError(d->label, "Datensatz nicht gefunden");
    d->moveTo(pos);
    d->eof = d->bof = false;
    d->notify(TDataEvent::Scrolled);
}

void TTable::FreeBookmark(TBookmark& bookmark) { bookmark.reset(); }

bool TTable::Locate(const std::vector<std::string>& fields, const std::vector<Value>& values) {
    d->checkBrowseMode();
    if (fields.size() != values.size())
        throw TableError(d->label, "Locate: Anzahl der Felder und Werte verschieden");
    std::vector<int> fieldNos;
    Record wanted;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const TField& field = FieldByName(fields[i]);
        fieldNos.push_back(field.FieldNo());
        wanted.push_back(valueForType(values[i], field.DataType()));
    }
    for (std::size_t pos = d->lo; pos < d->hi; ++pos) {
        const std::size_t row = d->rowAt(pos);
        bool match = true;
        for (std::size_t i = 0; i < fieldNos.size() && match; ++i)
            match = d->store->compare(fieldNos[i], d->store->readField(row, fieldNos[i]), wanted[i]) == 0;
        if (match) {
            d->moveTo(pos);
            d->eof = d->bof = false;
            d->notify(TDataEvent::Scrolled);
            return true;
        }
    }
    return false;
}

void TTable::Refresh() {
    d->checkBrowseMode();
    const auto row = d->rowOfCurrent();
    std::optional<Record> key;
    if (row && d->schema().keyFieldCount > 0) { // the record as last read
        if (d->current)
            key = *d->current;
        else if (d->lastReadKey && d->lastReadKey->first == *row)
            key = d->lastReadKey->second;
        else
            key = d->primaryKeyOf(*row);
    }
    d->store->reload();
    d->orderCache.clear();
    d->buildSorted();
    std::optional<std::size_t> keepRow = row;
    if (key)
        keepRow = d->findRowByKey(*key);
    d->computeBounds();
    d->current.reset();
    d->placeOnRow(keepRow);
    d->notify(TDataEvent::DataSetChanged);
}

// ---- data-aware views ----

void TTable::DisableControls() { ++d->disableCount; }

void TTable::EnableControls() {
    if (d->disableCount == 0)
        return;
    if (--d->disableCount == 0)
        d->notify(TDataEvent::DataSetChanged);
}

bool TTable::ControlsDisabled() const { return d->disableCount > 0; }

int TTable::AddListener(std::function<void(TDataEvent)> listener) {
    const int id = d->nextListenerId++;
    d->listeners.emplace_back(id, std::move(listener));
    return id;
}

void TTable::RemoveListener(int id) {
    auto& listeners = d->listeners;
    listeners.erase(std::remove_if(listeners.begin(), listeners.end(), [id](const auto& l) { return l.first == id; }),
                    listeners.end());
}

} // namespace zam
