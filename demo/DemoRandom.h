#pragma once

#include <cstdint>

namespace zam {

// splitmix64: small, fast and the same on every platform and library, so that
// a seed always yields the same installation.
class DemoRandom {
public:
    explicit DemoRandom(std::uint64_t seed)
        : m_state(seed) {}

    std::uint64_t next() {
        std::uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

    // Uniform in [low, high]; the slight modulo bias does not matter for demo data.
    std::int64_t between(std::int64_t low, std::int64_t high) {
        return low + static_cast<std::int64_t>(next() % static_cast<std::uint64_t>(high - low + 1));
    }

    bool chance(int percent) { return between(0, 99) < percent; }

private:
    std::uint64_t m_state;
};

} // namespace zam
