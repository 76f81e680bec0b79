#pragma once

// The key buffers of a table (a lookup key and the two ends of a range) and
// the positions of the range they select.

#include "platform/table/RecordStore.h"

#include <cstddef>
#include <optional>
#include <vector>

namespace zam {

class RowOrder;

enum class KeyKind { Lookup = 0, RangeStart = 1, RangeEnd = 2 };

// One key buffer: the values entered in key state (indexed by field number),
// which of them were assigned, and the KeyFieldCount and KeyExclusive that
// went with them.
struct KeyBuffer {
    Record values;
    std::vector<bool> assigned;
    int fieldCount = 0;
    bool exclusive = false;

    void clear(std::size_t fields);
    // Leading fields of `indexFields` a search with this buffer uses; 0 for none assigned.
    std::size_t usedFields(const std::vector<int>& indexFields) const;
};

// What a master's current record gives a detail's range: values for the
// leading `count` fields of the detail's index.
struct MasterKey {
    Record values; // indexed by the detail's field numbers
    std::size_t count = 0;
    bool masterEmpty = false; // the master has no record: the detail's range is empty
};

// Positions [lo, hi) of a range in the current order.
struct RangeBounds {
    std::size_t lo = 0;
    std::size_t hi = 0;
};

class TableKeys {
public:
    void clear(std::size_t fields); // every buffer, when the table opens

    KeyBuffer& buffer(KeyKind kind) { return m_buffers[static_cast<int>(kind)]; }
    const KeyBuffer& buffer(KeyKind kind) const { return m_buffers[static_cast<int>(kind)]; }

    // Key state: the buffer being entered, with its KeyFieldCount and
    // KeyExclusive as the table shows them until the entry ends.
    void beginEntry(KeyKind kind, bool clearBuffer, std::size_t fields);
    void endEntry();
    KeyBuffer& entered() { return buffer(m_entering); }
    const KeyBuffer& entered() const { return buffer(m_entering); }
    int keyFieldCount = 0;
    bool keyExclusive = false;

    // The range set by the range buffers, when applied.
    bool rangeActive = false;

    // The positions of the range (all n rows when none) in `order`, narrowed
    // to the master's key when there is one.
    RangeBounds bounds(const RowOrder& order, std::size_t n, const std::optional<MasterKey>& master);

private:
    KeyBuffer m_buffers[3];
    KeyKind m_entering = KeyKind::Lookup;
    std::size_t m_hint = 0; // where the last range began: the next search starts there
};

} // namespace zam
