#pragma once

#include "platform/table/TableSchema.h"

#include <cstddef>
#include <vector>

namespace zam {

using Record = std::vector<Value>;

// The storage behind one open table: a Paradox file, the Datanorm store or an
// in-memory table for tests. Rows are numbered in primary-index order (physical
// order for an unkeyed table); TTable builds cursors, indexes and ranges on top.
// Every failure raises TableError naming the table.
class RecordStore {
public:
    virtual ~RecordStore() = default;

    virtual const TableSchema& schema() const = 0;
    virtual std::size_t recordCount() const = 0;
    virtual Record read(std::size_t row) const = 0;
    virtual Value readField(std::size_t row, int field) const = 0;

    // Writes the listed fields of one row (values indexed by field number);
    // every other byte of the row stays as it is.
    virtual void update(std::size_t row, const std::vector<int>& fields, const Record& values) = 0;

    // Adds a record (all fields given, blanks as monostate); returns its row.
    virtual std::size_t insert(const Record& record) = 0;

    // Fields that may not change in place: primary key fields and fields that a
    // secondary index covers. The default forbids the primary key fields.
    virtual bool isIndexedField(int field) const;

    // Orders two values of a field as the store's primary index does (<0, 0, >0).
    virtual int compare(int field, const Value& a, const Value& b) const;

    // Re-reads the storage (for Refresh).
    virtual void reload() = 0;

    // Makes every write so far durable before the table closes; TableError
    // when that fails. A store destroyed without it may lose pending writes.
    virtual void close() {}
};

} // namespace zam
