/*
 * Supplies the default rules for stores that do not override them: which fields are locked as key
 * fields, and how two values are ordered. Values of different kinds are ordered by kind alone, so
 * a blank comes before any number and a number before any text.
 */
#include "platform/table/RecordStore.h"

namespace zam {

bool RecordStore::isIndexedField(int field) const {
    // Key fields are the first columns of a record: a count of 2 covers fields 0 and 1.
    return field >= 0 && field < schema().keyFieldCount;
}

namespace {

// Rank of a value's kind: blanks first, then logicals, numbers, texts.
int kindRank(const Value& v) {
    if (isBlank(v))
        return 0;
    if (std::holds_alternative<bool>(v))
        return 1;
    if (std::holds_alternative<std::string>(v))
        return 3;
    return 2;
}

double asNumber(const Value& v) {
    if (const auto* i = std::get_if<std::int64_t>(&v))
        return static_cast<double>(*i);
    return std::get<double>(v);
}

template <typename T> int threeWay(const T& a, const T& b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

} // namespace

int RecordStore::compare(int /*field*/, const Value& a, const Value& b) const {
    const int ra = kindRank(a);
    const int rb = kindRank(b);
    if (ra != rb)
        return threeWay(ra, rb);
    switch (ra) {
    case 0:
        return 0;
    case 1:
        return threeWay(std::get<bool>(a), std::get<bool>(b));
    case 3:
        return threeWay(std::get<std::string>(a), std::get<std::string>(b));
    default:
        // Two integers are compared as such, because a double cannot tell 9007199254740992 from
        // 9007199254740993.
        if (std::holds_alternative<std::int64_t>(a) && std::holds_alternative<std::int64_t>(b))
            return threeWay(std::get<std::int64_t>(a), std::get<std::int64_t>(b));
        return threeWay(asNumber(a), asNumber(b));
    }
}

} // namespace zam
