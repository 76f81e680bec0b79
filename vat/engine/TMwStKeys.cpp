/*
 * Works out which tax keys a tenant's rate changes convert from and to. MwStKeysFor starts with
 * every key number at -1, ProposeKeys fills in those whose percentage the table has, and
 * CreateMissingNewKeys appends records for new rates still at -1. Run before ProposeKeys, it would
 * append keys for rates that already have one. PairSkipped and KeysComplete then judge the pairs.
 */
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
    // The test for -1 keeps the first match, and also a key set before the scan.
    if (percent == wanted && key == -1)
        key = candidate;
}

} // namespace

TMwStKeys MwStKeysFor(std::int32_t mandant, const std::vector<RateChange>& changes) {
    TMwStKeys keys;
    keys.MandantNr = mandant;
    for (const RateChange& change : changes)
        keys.Pairs.push_back({-1, change.from, -1, change.to});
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
        // Every row is offered to all pairs, so one pass is enough and one key may serve several
        // pairs.
        for (TMwStKeyPair& pair : keys.Pairs) {
            ProposeKey(pair.FromKey, pair.FromPercent, percent, key);
            ProposeKey(pair.ToKey, pair.ToPercent, percent, key);
        }
        taxKeys.Next();
    }
}

std::int32_t CreateMissingKey(std::int32_t key, TTable& taxKeys, long double percent,
                              const KeyCreatedEvent& beforePost) {
    if (key != -1)
        return key;
    taxKeys.Open();
    // Starting at -1 gives an empty table the key 0. Keys 1, 2 and 5 give 6; gaps are not filled.
    std::int32_t highest = -1;
    TField& keyField = taxKeys.FieldByName(KeyField);
    for (taxKeys.First(); !taxKeys.Eof(); taxKeys.Next())
        highest = std::max(highest, keyField.AsInteger());
    // Checked before the addition below, which would overflow.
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
    // Each call scans again and sees the record just posted: after a highest key of 5, two missing
    // keys become 6 and 7.
    for (TMwStKeyPair& pair : keys.Pairs)
        pair.ToKey = CreateMissingKey(pair.ToKey, taxKeys, pair.ToPercent, beforePost);
}

bool PairSkipped(const TMwStKeys& keys, std::size_t pair) {
    return pair > 0 && keys.Pairs.at(pair).FromKey == -1;
}

bool KeysComplete(const TMwStKeys& keys) {
    // Without this, the loop would find nothing missing and report an empty list as complete.
    if (keys.Pairs.empty())
        return false;
    for (std::size_t i = 0; i < keys.Pairs.size(); ++i)
        if (!PairSkipped(keys, i) && !keys.Pairs[i].Complete())
            return false;
    return true;
}

} // namespace zam
