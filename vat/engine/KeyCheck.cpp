/*
 * Checks a key number and its percentage against the tax key table, and words the percentage and
 * the complaint for the user.
 */
#include "vat/engine/KeyCheck.h"

#include "platform/table/Table.h"

#include <cstdio>

namespace zam {

KeyCheck CheckKey(TTable& taxKeys, std::int32_t key, long double percent) {
    // FindKey searches the active index, so a secondary index is dropped first to search by the
    // primary key.
    if (!taxKeys.IndexName().empty())
        taxKeys.SetIndexName("");
    taxKeys.Open();
    if (!taxKeys.FindKey({Value{std::int64_t{key}}}))
        return KeyCheck::NotFound;
    const long double stored = taxKeys.FieldByName("Prozent").AsFloat();
    // Compared without tolerance: a stored 19.001 fails for 19, although PercentText shows both as
    // "19,00".
    return stored == percent ? KeyCheck::Passed : KeyCheck::WrongPercent;
}

std::string PercentText(long double percent) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.2Lf", percent);
    std::string text = buffer;
    for (char& c : text)
        if (c == '.')
            c = ',';
    return text;
}

std::string WrongPercentMessage(std::int32_t key, const std::string& percentText) {
    return "Dem Steuerschlüssel " + std::to_string(key) + " sind keine " + percentText + "% zugewiesen";
}

} // namespace zam
