#pragma once

#include <cstdint>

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

// The key for `percent` when `key` is -1: appended to the tax key table after
// its highest key; otherwise `key` unchanged.
std::int32_t CreateMissingKey(std::int32_t key, TTable& taxKeys, long double percent);

} // namespace zam
