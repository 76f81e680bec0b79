#pragma once

// The order of a table's rows under its current index, and the searches by
// key in that order and in the store's primary key order.

#include "platform/table/RecordStore.h"

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zam {

// Rows sorted by the fields of an index.
struct SortedRows {
    std::vector<std::size_t> rows;      // position -> row
    std::vector<std::size_t> positions; // row -> position
};

// The rows of a store in the order of the selected index: store order for the
// primary index and for field names that lead it, else a permutation sorted by
// the index fields. Permutations stay cached per index until a change touches
// their fields.
class RowOrder {
public:
    // Selects IndexName `indexName` ("" for the primary index) or, when
    // `fieldNames` is not empty, those ";"-separated fields, and sorts the rows.
    // TableError naming `label` when the index or a field does not exist.
    void select(const RecordStore& store, const std::string& indexName, const std::string& fieldNames,
                const std::string& label);
    void clear(); // the table closes

    // The store changed the values of `changed` fields (all fields when empty):
    // drops the orders that may be disturbed and sorts the current one again.
    // False when the current order's fields were untouched: its rows keep their positions.
    bool dataChanged(const std::vector<int>& changed);

    const std::vector<int>& fields() const { return m_selection.fields; }
    std::size_t rowAt(std::size_t pos) const { return m_sorted ? m_sorted->rows[pos] : pos; }
    std::size_t positionOf(std::size_t row) const { return m_sorted ? m_sorted->positions[row] : row; }

    // Compares the first `count` index fields of `row` with `key` (values
    // indexed by field number).
    int compareRowToKey(std::size_t row, const Record& key, std::size_t count) const;

    // First position in [from, to) whose key is not less (upper: greater) than `key`.
    std::size_t bound(const Record& key, std::size_t count, std::size_t from, std::size_t to,
                      bool upper) const;

    // bound over [0, n) that starts at `hint` when the answer lies at or after
    // it: ranges that move forward (a detail range per master record) search
    // from the previous range's position, in steps that double, instead of
    // bisecting the whole table again.
    std::size_t boundFrom(const Record& key, std::size_t count, std::size_t hint, std::size_t n,
                          bool upper) const;

private:
    struct Selection {
        std::vector<int> fields;
        bool caseInsensitive = false;
        std::string cacheKey; // empty: store order
    };
    struct CachedOrder {
        std::vector<int> fields;
        std::shared_ptr<const SortedRows> sorted;
    };

    Selection byIndexName(const std::string& name, const std::string& label) const;
    Selection byFieldNames(const std::string& names, const std::string& label) const;
    std::vector<int> primaryFields() const;
    int compareValues(int field, const Value& a, const Value& b) const;
    std::shared_ptr<const SortedRows> sortRows(const std::vector<int>& byFields) const;
    void buildSorted();

    const RecordStore* m_store = nullptr;
    Selection m_selection;
    std::shared_ptr<const SortedRows> m_sorted;
    std::map<std::string, CachedOrder> m_cache;
};

// Searches by primary key; rows are numbered in primary key order.
Record primaryKeyOf(const RecordStore& store, std::size_t row); // values indexed by field number
bool rowHasPrimaryKey(const RecordStore& store, std::size_t row, const Record& key);
std::optional<std::size_t> findRowByPrimaryKey(const RecordStore& store, const Record& key);

} // namespace zam
