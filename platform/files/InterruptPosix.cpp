/*
 * The handler keeps the caught signal's number in one process-wide variable, which Requested()
 * polls and the destructor raises again once the saved actions are back.
 */
#include "platform/files/Interrupt.h"

#include <signal.h>

#include <array>
#include <csignal>

namespace zam {

namespace {

constexpr std::array<int, 3> Held = {SIGINT, SIGTERM, SIGPIPE};

volatile std::sig_atomic_t g_caught = 0;

void Catch(int signal) {
    // A later signal overwrites an earlier one: after SIGINT, then SIGTERM, only SIGTERM is raised
    // again.
    g_caught = signal;
}

} // namespace

struct InterruptHold::Previous {
    std::array<struct sigaction, Held.size()> actions{};
};

InterruptHold::InterruptHold()
    : m_previous(std::make_unique<Previous>()) {
    g_caught = 0;
    struct sigaction hold {};
    hold.sa_handler = Catch;
    sigemptyset(&hold.sa_mask);
    // Interrupted reads and writes go on; a write to a closed pipe fails with EPIPE.
    hold.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < Held.size(); ++i) {
        // Saved even for an ignored signal, since the destructor restores every entry
        // unconditionally.
        sigaction(Held[i], nullptr, &m_previous->actions[i]);
        if (m_previous->actions[i].sa_handler != SIG_IGN)
            sigaction(Held[i], &hold, nullptr);
    }
}

InterruptHold::~InterruptHold() {
    for (std::size_t i = 0; i < Held.size(); ++i)
        sigaction(Held[i], &m_previous->actions[i], nullptr);
    if (const int signal = g_caught) {
        // Cleared before raising, because raise() returns when the restored handler does.
        g_caught = 0;
        std::raise(signal);
    }
}

bool InterruptHold::Requested() const {
    return g_caught != 0;
}

} // namespace zam
