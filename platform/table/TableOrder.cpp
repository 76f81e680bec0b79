#include "platform/table/TableOrder.h"

#include "platform/table/TableError.h"
#include "tools/Text.h"

#include <algorithm>
#include <iterator>
#include <numeric>

namespace zam {

namespace {

bool intersects(const std::vector<int>& a, const std::vector<int>& b) {
    return std::any_of(a.begin(), a.end(),
                       [&b](int f) { return std::find(b.begin(), b.end(), f) != b.end(); });
}

} // namespace

void RowOrder::select(const RecordStore& store, const std::string& indexName, const std::string& fieldNames,
                      const std::string& label) {
    m_store = &store;
    m_selection = fieldNames.empty() ? byIndexName(indexName, label) : byFieldNames(fieldNames, label);
    buildSorted();
}

void RowOrder::clear() {
    m_store = nullptr;
    m_selection = Selection{};
    m_sorted.reset();
    m_cache.clear();
}

bool RowOrder::dataChanged(const std::vector<int>& changed) {
    for (auto it = m_cache.begin(); it != m_cache.end();) {
        const bool stale = changed.empty() || intersects(it->second.fields, changed);
        it = stale ? m_cache.erase(it) : std::next(it);
    }
    if (!changed.empty() && !intersects(m_selection.fields, changed))
        return false;
    buildSorted();
    return true;
}

std::vector<int> RowOrder::primaryFields() const {
    std::vector<int> fields;
    for (int f = 0; f < m_store->schema().keyFieldCount; ++f)
        fields.push_back(f);
    return fields;
}

RowOrder::Selection RowOrder::byIndexName(const std::string& name, const std::string& label) const {
    if (name.empty()) {
        Selection primary;
        primary.fields = primaryFields();
        return primary;
    }
    const IndexDef* index = m_store->schema().findIndex(name);
    if (!index)
        throw TableError(label, "Index '" + name + "' nicht gefunden");
    return Selection{index->fields, index->caseInsensitive, "X:" + index->name};
}

RowOrder::Selection RowOrder::byFieldNames(const std::string& names, const std::string& label) const {
    Selection byFields;
    for (const auto& name : splitFieldNames(names)) {
        const int f = m_store->schema().fieldIndex(name);
        if (f < 0)
            throw FieldNotFoundError(label, name);
        byFields.fields.push_back(f);
    }
    const auto primary = primaryFields();
    const bool leadsPrimary = byFields.fields.size() <= primary.size() &&
                              std::equal(byFields.fields.begin(), byFields.fields.end(), primary.begin());
    if (!leadsPrimary) {
        byFields.cacheKey = "F:";
        for (int f : byFields.fields)
            byFields.cacheKey += std::to_string(f) + ",";
    }
    return byFields;
}

int RowOrder::compareValues(int field, const Value& a, const Value& b) const {
    if (m_selection.caseInsensitive) {
        const auto* sa = std::get_if<std::string>(&a);
        const auto* sb = std::get_if<std::string>(&b);
        if (sa && sb)
            return compareNoCase(*sa, *sb);
    }
    return m_store->compare(field, a, b);
}

std::shared_ptr<const SortedRows> RowOrder::sortRows(const std::vector<int>& byFields) const {
    const std::size_t n = m_store->recordCount();
    std::vector<Record> keyValues(n);
    for (std::size_t row = 0; row < n; ++row) {
        keyValues[row].reserve(byFields.size());
        for (int f : byFields)
            keyValues[row].push_back(m_store->readField(row, f));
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

void RowOrder::buildSorted() {
    if (m_selection.cacheKey.empty()) {
        m_sorted.reset();
        return;
    }
    auto& cached = m_cache[m_selection.cacheKey];
    if (!cached.sorted)
        cached = CachedOrder{m_selection.fields, sortRows(m_selection.fields)};
    m_sorted = cached.sorted;
}

int RowOrder::compareRowToKey(std::size_t row, const Record& key, std::size_t count) const {
    for (std::size_t i = 0; i < count; ++i) {
        const int f = m_selection.fields[i];
        if (const int c = compareValues(f, m_store->readField(row, f), key[static_cast<std::size_t>(f)]);
            c != 0)
            return c;
    }
    return 0;
}

std::size_t RowOrder::bound(const Record& key, std::size_t count, std::size_t from, std::size_t to,
                            bool upper) const {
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

std::size_t RowOrder::boundFrom(const Record& key, std::size_t count, std::size_t hint, std::size_t n,
                                bool upper) const {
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

// ---- primary key ----

Record primaryKeyOf(const RecordStore& store, std::size_t row) {
    Record key(store.schema().fields.size());
    for (int f = 0; f < store.schema().keyFieldCount; ++f)
        key[static_cast<std::size_t>(f)] = store.readField(row, f);
    return key;
}

bool rowHasPrimaryKey(const RecordStore& store, std::size_t row, const Record& key) {
    for (int f = 0; f < store.schema().keyFieldCount; ++f) {
        if (store.compare(f, store.readField(row, f), key[static_cast<std::size_t>(f)]) != 0)
            return false;
    }
    return true;
}

std::optional<std::size_t> findRowByPrimaryKey(const RecordStore& store, const Record& key) {
    const int keyFields = store.schema().keyFieldCount;
    std::size_t from = 0;
    std::size_t to = store.recordCount();
    while (from < to) {
        const std::size_t mid = from + (to - from) / 2;
        int c = 0;
        for (int f = 0; f < keyFields && c == 0; ++f)
            c = store.compare(f, store.readField(mid, f), key[static_cast<std::size_t>(f)]);
        if (c < 0)
            from = mid + 1;
        else
            to = mid;
    }
    if (from < store.recordCount() && rowHasPrimaryKey(store, from, key))
        return from;
    return std::nullopt;
}

} // namespace zam
