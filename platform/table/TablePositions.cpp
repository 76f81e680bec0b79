// Finding a record again: bookmarks, Locate by field values, and Refresh,
// which re-reads the store and keeps the current record by its primary key.

#include "platform/table/TableImpl.h"

#include "platform/table/FieldConvert.h"

namespace zam {

namespace {

struct BookmarkData {
    const void* owner;
    std::size_t row;
    Record key; // primary key values, to find the record again after inserts
};

// The row of a bookmarked record: still at its row, or found by its primary key.
std::optional<std::size_t> locateRow(const RecordStore& store, const BookmarkData& mark) {
    const bool keyed = store.schema().keyFieldCount > 0;
    if (mark.row < store.recordCount() && (!keyed || rowHasPrimaryKey(store, mark.row, mark.key)))
        return mark.row;
    if (!keyed)
        return std::nullopt;
    return findRowByPrimaryKey(store, mark.key);
}

} // namespace

TBookmark TTable::GetBookmark() const {
    const auto row = d->rowOfCurrent();
    if (!row)
        return nullptr;
    return std::make_shared<const BookmarkData>(BookmarkData{d.get(), *row, primaryKeyOf(*d->store, *row)});
}

void TTable::GotoBookmark(const TBookmark& bookmark) {
    if (!bookmark)
        return;
    d->checkBrowseMode();
    const auto* mark = static_cast<const BookmarkData*>(bookmark.get());
    if (mark->owner != d.get())
        throw TableError(d->label, "Das Lesezeichen gehört zu einer anderen Tabelle");
    const auto row = locateRow(*d->store, *mark);
    const std::size_t pos = row ? d->order.positionOf(*row) : 0;
    if (!row || pos < d->lo || pos >= d->hi)
        throw TableError(d->label, "Datensatz nicht gefunden");
    d->landOn(pos);
}

void TTable::FreeBookmark(TBookmark& bookmark) {
    bookmark.reset();
}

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
    const RecordStore& store = *d->store;
    for (std::size_t pos = d->lo; pos < d->hi; ++pos) {
        const std::size_t row = d->order.rowAt(pos);
        bool match = true;
        for (std::size_t i = 0; i < fieldNos.size() && match; ++i)
            match = store.compare(fieldNos[i], store.readField(row, fieldNos[i]), wanted[i]) == 0;
        if (match) {
            d->landOn(pos);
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
        if (d->lastReadKey && d->lastReadKey->first == *row)
            key = d->lastReadKey->second;
        else
            key = primaryKeyOf(*d->store, *row);
    }
    d->store->reload();
    d->order.dataChanged({});
    std::optional<std::size_t> keepRow = row;
    if (key)
        keepRow = findRowByPrimaryKey(*d->store, *key);
    d->computeBounds();
    d->placeOnRow(keepRow);
    d->notify(TDataEvent::DataSetChanged);
}

} // namespace zam
