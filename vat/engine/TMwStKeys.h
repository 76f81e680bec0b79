#pragma once

#include "vat/engine/RunChoices.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace zam {

class TTable;

// One key pair of a tenant: the key of the old rate and the key of the new one.
struct TMwStKeyPair {
    std::int32_t FromKey = -1;
    long double FromPercent = -1.0L;
    std::int32_t ToKey = -1;
    long double ToPercent = -1.0L;

    // Whether both keys are set; a pair with a -1 is never applied.
    bool Complete() const { return FromKey != -1 && ToKey != -1; }
};

// One tenant's key pairs for a run, one for each change of rate, in the run's
// order: the first is the standard rate's (of 2020), the second the reduced rate's.
struct TMwStKeys {
    std::int32_t MandantNr = -1;
    std::vector<TMwStKeyPair> Pairs;
};

// A fresh record for `mandant` carrying the percentages of `changes`.
TMwStKeys MwStKeysFor(std::int32_t mandant, const std::vector<RateChange>& changes);

// Fills the key numbers still -1 with the lowest "Schlüssel" whose "Prozent"
// equals the percentage exactly. Opens the table and leaves it open.
void ProposeKeys(TTable& taxKeys, TMwStKeys& keys);

// Called with the tax key table on a created record just before it is posted.
using KeyCreatedEvent = std::function<void(TTable& taxKeys)>;

// The key for `percent` when `key` is -1: appended to the tax key table after
// its highest key; otherwise `key` unchanged.
std::int32_t CreateMissingKey(std::int32_t key, TTable& taxKeys, long double percent,
                              const KeyCreatedEvent& beforePost = {});

// What preparing the key dialog does to the table: the new key of each pair,
// in order, is created when missing (also when the tenant has no old key).
void CreateMissingNewKeys(TTable& taxKeys, TMwStKeys& keys, const KeyCreatedEvent& beforePost = {});

// Whether a pair is skipped for the tenant: it lacks a key of the old rate.
// The first pair never is; the dialog insists on its old key.
bool PairSkipped(const TMwStKeys& keys, std::size_t pair);

// Whether every pair to apply has both keys: the first one, and every later
// one that is not skipped.
bool KeysComplete(const TMwStKeys& keys);

} // namespace zam
