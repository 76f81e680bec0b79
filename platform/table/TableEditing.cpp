// Editing and key entry of TTable: the edit buffer and Post, the key state with
// its searches, and the entry of ranges.

#include "platform/table/TableImpl.h"

#include "platform/table/FieldConvert.h"

#include <algorithm>

namespace zam {

// ---- editing ----

// Before the cursor moves: a pending edit is posted (or dropped when nothing
// was set), an entered key is kept.
void TTable::Impl::checkBrowseMode() {
    // Callers run this before they read cur, lo or hi, since post can change all three. If post
    // throws, the edit stays open and the caller's move does not take place.
    requireActive();
    if (state == TDataSetState::Edit || state == TDataSetState::Insert) {
        if (modified)
            post();
        else
            cancel();
    } else if (state == TDataSetState::SetKey) {
        endKeyState();
    }
}

void TTable::Impl::startEdit(TDataSetState editState) {
    requireActive();
    if (state == TDataSetState::SetKey)
        endKeyState();
    // An edit works on a copy of the record, so the store stays untouched until post. A new record
    // starts with an empty value in each field.
    if (editState == TDataSetState::Edit && !empty())
        editBuffer = store->read(currentRow());
    else
        editBuffer.assign(fieldCount(), Value{});
    // Only sized here; writeEdited fills a slot when its field is first written.
    original.resize(editBuffer.size());
    written.clear();
    modified = false;
    setState(editState);
}

void TTable::Impl::post() {
    requireActive();
    // In key state Post just ends the entry and keeps the key; no record is written.
    if (state == TDataSetState::SetKey) {
        endKeyState();
        return;
    }
    if (state == TDataSetState::Insert) {
        // The store is written before finishEdit, so an insert that throws leaves the buffer and
        // the Insert state in place. The empty list given to dataChanged stands for all fields,
        // and the cursor goes to the new row.
        const std::size_t row = store->insert(editBuffer);
        finishEdit();
        dataChanged({}, row);
    } else if (state == TDataSetState::Edit) {
        // Throws for a changed index field before anything reaches the store, so the edit stays
        // open.
        const auto changed = changedFields();
        const std::size_t row = currentRow();
        if (!changed.empty())
            store->update(row, changed, editBuffer);
        finishEdit();
        // The check is needed: an empty list would tell dataChanged that all fields changed. An
        // edit that altered nothing still ends and notifies.
        if (!changed.empty())
            dataChanged(changed, row);
    } else {
        throw TableError(label, "Die Tabelle ist nicht im Bearbeitungs- oder Einfügemodus");
    }
    notify(TDataEvent::DataSetChanged);
}

// Of the fields written, in field order, those whose value differs from before the edit.
std::vector<int> TTable::Impl::changedFields() const {
    // Works on a copy, as `written` keeps the order of first writing. With written {4, 1, 2} and
    // field 2 set back to its old value, the result is {1, 4}.
    std::vector<int> changed = written;
    std::sort(changed.begin(), changed.end());
    std::erase_if(changed, [this](int f) {
        return editBuffer[static_cast<std::size_t>(f)] == original[static_cast<std::size_t>(f)];
    });
    // Runs after the unchanged fields are dropped, so writing an index field's own value back is
    // accepted. Inserts do not pass through here and may fill index fields.
    for (const int f : changed)
        if (store->isIndexedField(f))
            throw TableError(label, "Das Feld '" + fieldName(f) +
                                        "' gehört zu einem Index und kann nicht geändert werden");
    return changed;
}

// The value a field had before the edit is kept when the edit first writes it.
void TTable::Impl::writeEdited(std::size_t f, Value value) {
    const int fieldNo = static_cast<int>(f);
    // Only the first write saves the old value. For a field holding 5 that is set to 7 and then 9,
    // original stays 5, so changedFields compares 9 with 5. The moved-from slot is refilled below.
    if (std::find(written.begin(), written.end(), fieldNo) == written.end()) {
        original[f] = std::move(editBuffer[f]);
        written.push_back(fieldNo);
    }
    editBuffer[f] = std::move(value);
    modified = true;
}

// Leaves the store alone, which lets cancel use it to drop an edit and post to end one already
// written.
void TTable::Impl::finishEdit() {
    editBuffer.clear();
    original.clear();
    written.clear();
    modified = false;
    setState(TDataSetState::Browse);
}

void TTable::Impl::cancel() {
    if (state == TDataSetState::Edit || state == TDataSetState::Insert) {
        finishEdit();
        notify(TDataEvent::DataSetChanged);
    } else if (state == TDataSetState::SetKey) {
        setState(TDataSetState::Browse);
    }
}

void TTable::WriteFieldValue(int fieldNo, const Value& value) {
    d->checkFieldNo(fieldNo);
    const FieldDef& def = FieldDefinition(fieldNo);
    const auto f = static_cast<std::size_t>(fieldNo);
    // Checked ahead of the state, so these types are refused as key values too.
    if (def.type == FieldType::Memo || def.type == FieldType::Blob || def.type == FieldType::Bytes)
        throw TableError(d->label, "Das Feld '" + def.name + "' kann nicht geändert werden");
    switch (d->state) {
    case TDataSetState::SetKey: {
        // In key state the value goes to the key buffer, not the record. The assigned mark is set
        // only after the conversion has succeeded.
        KeyBuffer& key = d->keys.entered();
        key.values[f] = valueForType(value, def.type);
        key.assigned[f] = true;
        return;
    }
    case TDataSetState::Edit:
    case TDataSetState::Insert:
        d->writeEdited(f, valueForType(value, def.type));
        d->notify(TDataEvent::RecordChanged);
        return;
    default:
        throw TableError(d->label, "Die Tabelle ist nicht im Bearbeitungs- oder Einfügemodus");
    }
}

void TTable::Edit() {
    d->requireActive();
    // An edit under way goes on with its buffer; starting anew would lose the values already
    // written.
    if (d->state == TDataSetState::Edit || d->state == TDataSetState::Insert)
        return;
    // An empty range has no current row to update, so the edit becomes an Insert and Post adds a
    // record.
    d->startEdit(d->empty() ? TDataSetState::Insert : TDataSetState::Edit);
}

void TTable::Append() {
    // Posts a pending edit first, as startEdit overwrites the buffer.
    d->checkBrowseMode();
    d->startEdit(TDataSetState::Insert);
}

void TTable::Insert() {
    Append();
}
void TTable::Post() {
    d->post();
}
void TTable::Cancel() {
    d->cancel();
}

// ---- key state ----

void TTable::Impl::beginKeyState(KeyKind kind, bool clearBuffer) {
    // Also ends the entry of another key, which is how SetRangeEnd can directly follow
    // SetRangeStart.
    checkBrowseMode();
    keys.beginEntry(kind, clearBuffer, fieldCount());
    setState(TDataSetState::SetKey);
}

void TTable::Impl::endKeyState() {
    // Does nothing outside key state, so callers need not test for it.
    if (state != TDataSetState::SetKey)
        return;
    keys.endEntry();
    setState(TDataSetState::Browse);
}

// The fields a lookup compares: those the key buffer set, or the whole index.
std::size_t TTable::Impl::lookupFieldCount(const KeyBuffer& key) const {
    const std::size_t count = key.usedFields(order.fields());
    return count == 0 ? order.fields().size() : count;
}

bool TTable::Impl::gotoKey() {
    checkBrowseMode();
    requireIndex();
    const KeyBuffer& key = keys.buffer(KeyKind::Lookup);
    const std::size_t count = lookupFieldCount(key);
    // Finds the first position whose key is not less than the one sought, which may be a greater
    // key, hence the comparison. With keys 10, 20, 30, a search for 25 stops at 30, compares
    // unequal and returns false with the cursor unmoved.
    const std::size_t pos = order.bound(key.values, count, lo, hi, false);
    if (pos >= hi || order.compareRowToKey(order.rowAt(pos), key.values, count) != 0)
        return false;
    landOn(pos);
    return true;
}

void TTable::Impl::gotoNearest() {
    checkBrowseMode();
    requireIndex();
    const KeyBuffer& key = keys.buffer(KeyKind::Lookup);
    const std::size_t count = lookupFieldCount(key);
    if (empty())
        return;
    // With keys 10, 20, 30, a search for 20 lands on 20, or on 30 when exclusive. A search for 35
    // finds no position and falls back to the last record, 30.
    std::size_t pos = order.bound(key.values, count, lo, hi, key.exclusive);
    if (pos >= hi)
        pos = hi - 1;
    landOn(pos);
}

void TTable::Impl::assignKeyValues(const std::vector<Value>& values) {
    const auto& indexFields = order.fields();
    // Tested before the first write, so a list that is too long leaves the key buffer as it was.
    if (values.size() > indexFields.size())
        throw TableError(label, "Mehr Schlüsselwerte als Indexfelder");
    // Needs key state: in Edit or Insert state WriteFieldValue would change the record instead.
    for (std::size_t i = 0; i < values.size(); ++i)
        self.WriteFieldValue(indexFields[i], values[i]);
    // Limits the search to the leading fields given: two values on a three-field index compare two
    // fields.
    keys.keyFieldCount = static_cast<int>(values.size());
}

void TTable::SetKey() {
    d->beginKeyState(KeyKind::Lookup, true);
}
void TTable::EditKey() {
    d->beginKeyState(KeyKind::Lookup, false);
}

int TTable::KeyFieldCount() const {
    return d->keys.keyFieldCount;
}
void TTable::SetKeyFieldCount(int count) {
    d->keys.keyFieldCount = count;
}
bool TTable::KeyExclusive() const {
    return d->keys.keyExclusive;
}
void TTable::SetKeyExclusive(bool exclusive) {
    d->keys.keyExclusive = exclusive;
}

bool TTable::GotoKey() {
    d->endKeyState();
    return d->gotoKey();
}

void TTable::GotoNearest() {
    d->endKeyState();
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

void TTable::SetRangeStart() {
    d->beginKeyState(KeyKind::RangeStart, true);
}
void TTable::SetRangeEnd() {
    d->beginKeyState(KeyKind::RangeEnd, true);
}
void TTable::EditRangeStart() {
    d->beginKeyState(KeyKind::RangeStart, false);
}
void TTable::EditRangeEnd() {
    d->beginKeyState(KeyKind::RangeEnd, false);
}

void TTable::ApplyRange() {
    d->endKeyState();
    d->checkBrowseMode();
    // Comes before rangeActive is set, so a table without an index keeps its bounds.
    d->requireIndex();
    d->keys.rangeActive = true;
    d->computeBounds();
    d->moveToFirst();
    d->notify(TDataEvent::DataSetChanged);
}

void TTable::SetRange(const std::vector<Value>& start, const std::vector<Value>& end) {
    // The order matters: each Set call opens one buffer for the assignKeyValues after it,
    // SetRangeEnd closes the start key, and ApplyRange closes the end key.
    SetRangeStart();
    d->assignKeyValues(start);
    SetRangeEnd();
    d->assignKeyValues(end);
    ApplyRange();
}

void TTable::CancelRange() {
    d->checkBrowseMode();
    if (!d->keys.rangeActive)
        return;
    // Taken while the old bounds hold: an empty range gives no row, and placeOnRow then clamps the
    // old position into the new bounds.
    const auto row = d->rowOfCurrent();
    d->keys.rangeActive = false;
    d->computeBounds();
    d->placeOnRow(row);
    d->notify(TDataEvent::DataSetChanged);
}

} // namespace zam
