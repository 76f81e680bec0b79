#include "vat/engine/TMwStKeys.h"

#include "platform/table/Table.h"
#include "platform/table/TableError.h"

#include <algorithm>
#include <limits>

namespace zam {

namespace {

const char* const KeyField = "Schlüssel";
const char* const PercentField = "Prozent";

void ProposeKey(std::int32_t& key, long double wanted, long double percent, std::int32_t candidate) {
    if (percent == wanted && key == -1)
        key = candidate;
}

} // namespace

TMwStKeys MwStKeysFor(std::int32_t mandant, RunDirection direction) {
    TMwStKeys keys;
    keys.MandantNr = mandant;
    const bool switchOver = direction == RunDirection::SwitchOver;
    keys.FromPercent1 = switchOver ? 19.0L : 16.0L;
    keys.ToPercent1 = switchOver ? 16.0L : 19.0L;
    keys.FromPercent2 = switchOver ? 7.0L : 5.0L;
    keys.ToPercent2 = switchOver ? 5.0L : 7.0L;
    return keys;
}

void ProposeKeys(TTable& taxKeys, TMwStKeys& keys) {
    // Primary-key order makes the lowest key number win among equal percentages.
    if (!taxKeys.IndexName().empty())
        taxKeys.SetIndexName("");
    taxKeys.Open();
    taxKeys.First();
    TField& keyField = taxKeys.FieldByName(KeyField);
    TField& percentField = taxKeys.FieldByName(PercentField);
    while (!taxKeys.Eof()) {
        const long double percent = percentField.AsFloat();
        const std::int32_t key = keyField.AsInteger();
        ProposeKey(keys.FromKey1, keys.FromPercent1, percent, key);
        ProposeKey(keys.FromKey2, keys.FromPercent2, percent, key);
        ProposeKey(keys.ToKey1, keys.ToPercent1, percent, key);
        ProposeKey(keys.ToKey2, keys.ToPercent2, percent, key);
        taxKeys.Next();
    }
}

std::int32_t CreateMissingKey(std::int32_t key, TTable& taxKeys, long double percent,
                              const KeyCreatedEvent& beforePost) {
    if (key != -1)
        return key;
    taxKeys.Open();
    std::int32_t highest = -1;
    TField& keyField = taxKeys.FieldByName(KeyField);
    for (taxKeys.First(); !taxKeys.Eof(); taxKeys.Next())
        highest = std::max(highest, keyField.AsInteger());
    if (highest == std::numeric_limits<std::int32_t>::max())
        throw TableError(taxKeys.TableName, "Kein freier Steuerschlüssel mehr");
    const std::int32_t created = highest + 1;
    taxKeys.Append();
    taxKeys.FieldByName(KeyField).SetAsInteger(created);
    taxKeys.FieldByName(PercentField).SetAsFloat(static_cast<double>(percent));
    if (beforePost)
        beforePost(taxKeys);
    taxKeys.Post();
    return created;
}

void CreateMissingNewKeys(TTable& taxKeys, TMwStKeys& keys, const KeyCreatedEvent& beforePost) {
    keys.ToKey1 = CreateMissingKey(keys.ToKey1, taxKeys, keys.ToPercent1, beforePost);
    keys.ToKey2 = CreateMissingKey(keys.ToKey2, taxKeys, keys.ToPercent2, beforePost);
}

bool StandardPairComplete(const TMwStKeys& keys) {
    return keys.FromKey1 != -1 && keys.ToKey1 != -1;
}

bool ReducedPairComplete(const TMwStKeys& keys) {
    return keys.FromKey2 != -1 && keys.ToKey2 != -1;
}

} // namespace zam
