#pragma once

#include <memory>

namespace zam {

// Holds back, while it lives, the signals that end a process from outside:
// Ctrl+C, a pipe whose reader went away, a request to terminate. The holder
// asks Requested() at its own pace and cleans up; the destructor restores the
// previous handling and then delivers a signal that came meanwhile, so the
// process ends as that signal would have ended it, only later. A signal that
// was ignored before stays ignored. One hold at a time.
class InterruptHold {
public:
    InterruptHold();
    ~InterruptHold();
    InterruptHold(const InterruptHold&) = delete;
    InterruptHold& operator=(const InterruptHold&) = delete;

    bool Requested() const;

private:
    struct Previous;
    std::unique_ptr<Previous> m_previous;
};

} // namespace zam
