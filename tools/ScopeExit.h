#pragma once

#include <utility>

namespace zam {

// Runs a clean-up however the enclosing block ends (closing tables, releasing
// the run's key list). A failing clean-up is dropped: it must not end the
// process while the error that is unwinding the block goes to its handler.
template <typename F> class ScopeExit {
public:
    explicit ScopeExit(F cleanUp)
        : m_cleanUp(std::move(cleanUp)) {}
    ~ScopeExit() {
        try {
            m_cleanUp();
        } catch (...) {
        }
    }
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;

private:
    F m_cleanUp;
};

} // namespace zam
