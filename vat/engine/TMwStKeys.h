#pragma once

#include "vat/engine/RunChoices.h"

#include <cstdint>
#include <functional>

namespace zam {

class TTable;

// One tenant's two key pairs for a run: standard rate (1) and reduced rate (2).
struct TMwStKeys {
    std::int32_t MandantNr = -1;
    std::int32_t FromKey1 = -1;
    long double FromPercent1 = -1.0L;
    std::int32_t ToKey1 = -1;
    long double ToPercent1 = -1.0L;
    std::int32_t FromKey2 = -1;
    long double FromPercent2 = -1.0L;
    std::int32_t ToKey2 = -1;
    long double ToPercent2 = -1.0L;
};

// A fresh record for `mandant` carrying the percentages of `direction`: the
// switch-over goes 19 -> 16 and 7 -> 5, the switch-back 16 -> 19 and 5 -> 7.
TMwStKeys MwStKeysFor(std::int32_t mandant, RunDirection direction);

// Fills the four key numbers still -1 with the lowest "Schlüssel" whose
// "Prozent" equals the percentage exactly. Opens the table and leaves it open.
void ProposeKeys(TTable& taxKeys, TMwStKeys& keys);

// Called with the tax key table on a created record just before it is posted.
using KeyCreatedEvent = std::function<void(TTable& taxKeys)>;

// The key for `percent` when `key` is -1: appended to the tax key table after
// its highest key; otherwise `key` unchanged.
std::int32_t CreateMissingKey(std::int32_t key, TTable& taxKeys, long double percent,
                              const KeyCreatedEvent& beforePost = {});

// What preparing the key dialog does to the table: ToKey1, then ToKey2, are
// created when missing (ToKey2 also when the tenant has no old reduced key).
void CreateMissingNewKeys(TTable& taxKeys, TMwStKeys& keys, const KeyCreatedEvent& beforePost = {});

// Whether both keys of a pair are set; a pair with a -1 is never applied.
bool StandardPairComplete(const TMwStKeys& keys);
bool ReducedPairComplete(const TMwStKeys& keys);

} // namespace zam
