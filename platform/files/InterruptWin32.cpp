// The interrupt hold on Windows: a console control handler. Ctrl+C and
// Ctrl+Break are noted and swallowed; closing the console window, logging off
// and shutting down end the process as soon as the handler returns, so the
// handler waits (as long as the system grants it) until the hold ends. A
// Ctrl+C that the process ignores reaches no handler and stays ignored.
#include "platform/files/Interrupt.h"

#include <windows.h>

#include <atomic>

namespace zam {

namespace {

std::atomic<bool> g_caught{false};

// Set while no hold lives. Made once and kept: a handler may still wait on it
// after the hold ended.
HANDLE released() {
    static const HANDLE event = ::CreateEventW(nullptr, TRUE, TRUE, nullptr);
    return event;
}

bool endsWhenHandled(DWORD event) {
    return event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;
}

BOOL WINAPI Catch(DWORD event) {
    g_caught = true;
    if (endsWhenHandled(event))
        ::WaitForSingleObject(released(), INFINITE);
    return TRUE;
}

} // namespace

struct InterruptHold::Previous {};

InterruptHold::InterruptHold() {
    g_caught = false;
    ::ResetEvent(released());
    ::SetConsoleCtrlHandler(Catch, TRUE);
}

InterruptHold::~InterruptHold() {
    ::SetConsoleCtrlHandler(Catch, FALSE);
    ::SetEvent(released());
    // As the system's own handler ends a process on Ctrl+C.
    if (g_caught.exchange(false))
        ::ExitProcess(STATUS_CONTROL_C_EXIT);
}

bool InterruptHold::Requested() const {
    return g_caught;
}

} // namespace zam
