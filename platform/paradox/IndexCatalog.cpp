/*
 * Holds a fixed list of secondary indexes and turns the entries for one table file into index
 * definitions, resolving each field name to its number in the caller's schema.
 */
#include "platform/paradox/IndexCatalog.h"
#include "tools/Text.h"

namespace zam {

const std::vector<CatalogIndex>& indexCatalog() {
    static const std::vector<CatalogIndex> catalog{
        {"STSTEUER.DB", "-Prozent", {"Prozent", "Schlüssel"}},
        {"ADRESSEN.DB", "-Identnummer", {"Adressbereich", "Identnummer"}},
    };
    return catalog;
}

std::vector<IndexDef> catalogIndexesFor(std::string_view tableFile, const TableSchema& schema) {
    std::vector<IndexDef> result;
    for (const CatalogIndex& entry : indexCatalog()) {
        if (!equalsNoCase(entry.table, tableFile))
            continue;
        IndexDef def{entry.name, {}, false};
        for (const std::string& field : entry.fields) {
            const int number = schema.fieldIndex(field);
            // One unknown field ends the loop, so the size test below drops the index whole
            // instead of returning a shorter key.
            if (number < 0)
                break;
            def.fields.push_back(number);
        }
        if (def.fields.size() == entry.fields.size())
            result.push_back(std::move(def));
    }
    return result;
}

} // namespace zam
