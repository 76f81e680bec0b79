#include "platform/table/TableKeys.h"

#include "platform/table/TableOrder.h"

#include <algorithm>

namespace zam {

void KeyBuffer::clear(std::size_t fields) {
    values.assign(fields, Value{});
    assigned.assign(fields, false);
    fieldCount = 0;
    exclusive = false;
}

std::size_t KeyBuffer::usedFields(const std::vector<int>& indexFields) const {
    if (fieldCount > 0)
        return std::min(static_cast<std::size_t>(fieldCount), indexFields.size());
    std::size_t used = 0;
    while (used < indexFields.size() && assigned[static_cast<std::size_t>(indexFields[used])])
        ++used;
    return used;
}

void TableKeys::clear(std::size_t fields) {
    for (auto& key : m_buffers)
        key.clear(fields);
}

void TableKeys::beginEntry(KeyKind kind, bool clearBuffer, std::size_t fields) {
    m_entering = kind;
    KeyBuffer& key = buffer(kind);
    if (clearBuffer)
        key.clear(fields);
    keyFieldCount = key.fieldCount;
    keyExclusive = key.exclusive;
}

void TableKeys::endEntry() {
    entered().fieldCount = keyFieldCount;
    entered().exclusive = keyExclusive;
}

RangeBounds TableKeys::bounds(const RowOrder& order, std::size_t n, const std::optional<MasterKey>& master) {
    const std::size_t hint = m_hint;
    RangeBounds range{0, n};
    if (rangeActive) {
        const KeyBuffer& start = buffer(KeyKind::RangeStart);
        if (const std::size_t count = start.usedFields(order.fields()); count > 0)
            range.lo = order.boundFrom(start.values, count, hint, n, start.exclusive);
        const KeyBuffer& end = buffer(KeyKind::RangeEnd);
        if (const std::size_t count = end.usedFields(order.fields()); count > 0)
            range.hi = order.boundFrom(end.values, count, range.lo, n, !end.exclusive);
    }
    if (master) {
        if (master->masterEmpty) {
            range.hi = range.lo;
        } else {
            range.lo = std::max(
                range.lo, order.boundFrom(master->values, master->count, std::max(range.lo, hint), n, false));
            range.hi = std::min(range.hi, order.boundFrom(master->values, master->count, range.lo, n, true));
        }
    }
    range.hi = std::max(range.hi, range.lo);
    if (range.lo > 0 || range.hi < n)
        m_hint = range.lo;
    return range;
}

} // namespace zam
