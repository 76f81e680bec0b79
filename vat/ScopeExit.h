#pragma once

#include <utility>

namespace zam {

// Runs a clean-up however the enclosing block ends (closing tables, releasing
// the run's key list). The clean-up must not throw.
template <typename F>
class ScopeExit {
public:
    explicit ScopeExit(F cleanUp) : m_cleanUp(std::move(cleanUp)) {}
    ~ScopeExit() { m_cleanUp(); }
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;

private:
    F m_cleanUp;
};

} // namespace zam
