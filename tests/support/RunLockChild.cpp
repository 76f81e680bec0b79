#include "RunLockChild.h"

#include "platform/installation/RunLock.h"

#include <stdexcept>

#ifdef _WIN32
#include <windows.h>

#include <cstdlib>
#include <string>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace zam::test {

namespace {

// What the child tells its parent: whether it took the lock.
char OutcomeOf(RunLock& lock) {
    return lock.Acquire() == RunLock::Outcome::Acquired ? 'A' : 'X';
}

} // namespace

#ifdef _WIN32

namespace {

constexpr const wchar_t* ChildVariable = L"ZAM_LOCKING_CHILD";  // "hold" or "die"
constexpr const wchar_t* ChildDirVariable = L"ZAM_LOCKING_DIR"; // the lock's directory

std::wstring Variable(const wchar_t* name) {
    wchar_t value[32768] = {};
    const DWORD length = ::GetEnvironmentVariableW(name, value, 32768);
    return length > 0 && length < 32768 ? std::wstring(value, length) : std::wstring();
}

// The child's part, before main: it reports on standard output, then dies
// at once or waits for standard input to close.
[[maybe_unused]] const bool childRole = [] {
    const std::wstring role = Variable(ChildVariable);
    if (role.empty())
        return false;
    RunLock lock(std::filesystem::path(Variable(ChildDirVariable)));
    const char outcome = OutcomeOf(lock);
    DWORD done = 0;
    ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), &outcome, 1, &done, nullptr);
    if (role == L"die")
        ::TerminateProcess(::GetCurrentProcess(), 9); // no destructor runs: the system drops the lock
    char c = 0;
    while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), &c, 1, &done, nullptr) && done == 1) {
    }
    lock.Release();
    ::ExitProcess(0);
}();

HANDLE HandleOf(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

// A pipe whose end `childEnd` (0 read, 1 write) the child inherits.
void Pipe(HANDLE ends[2], int childEnd) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    if (!::CreatePipe(&ends[0], &ends[1], &inherit, 0) ||
        !::SetHandleInformation(ends[1 - childEnd], HANDLE_FLAG_INHERIT, 0))
        throw std::runtime_error("CreatePipe");
}

} // namespace

LockingChild::LockingChild(const std::filesystem::path& dir, bool dieHolding) {
    HANDLE ready[2], go[2];
    Pipe(ready, 1);
    Pipe(go, 0);
    wchar_t program[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, program, MAX_PATH);
    std::wstring commandLine = L"\"" + std::wstring(program) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = go[0];
    startup.hStdOutput = ready[1];
    startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    ::SetEnvironmentVariableW(ChildVariable, dieHolding ? L"die" : L"hold");
    ::SetEnvironmentVariableW(ChildDirVariable, dir.c_str());
    const BOOL started = ::CreateProcessW(program, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                          nullptr, &startup, &process);
    ::SetEnvironmentVariableW(ChildVariable, nullptr);
    ::SetEnvironmentVariableW(ChildDirVariable, nullptr);
    ::CloseHandle(ready[1]);
    ::CloseHandle(go[0]);
    if (!started) {
        ::CloseHandle(ready[0]);
        ::CloseHandle(go[1]);
        throw std::runtime_error("CreateProcessW");
    }
    ::CloseHandle(process.hThread);
    m_pid = process.dwProcessId;
    m_process = reinterpret_cast<std::intptr_t>(process.hProcess);
    m_go = reinterpret_cast<std::intptr_t>(go[1]);
    char outcome = 0;
    DWORD done = 0;
    m_acquired = ::ReadFile(ready[0], &outcome, 1, &done, nullptr) && done == 1 && outcome == 'A';
    ::CloseHandle(ready[0]);
    if (dieHolding)
        Wait();
}

LockingChild::~LockingChild() {
    ::CloseHandle(HandleOf(m_go));
    Wait();
    ::CloseHandle(HandleOf(m_process));
}

void LockingChild::Wait() {
    if (!m_waited)
        ::WaitForSingleObject(HandleOf(m_process), INFINITE);
    m_waited = true;
}

#else

LockingChild::LockingChild(const std::filesystem::path& dir, bool dieHolding) {
    int ready[2], go[2];
    if (pipe(ready) != 0 || pipe(go) != 0)
        throw std::runtime_error("pipe");
    const pid_t pid = fork();
    if (pid == 0) {
        close(ready[0]);
        close(go[1]);
        RunLock lock(dir);
        const char outcome = OutcomeOf(lock);
        if (write(ready[1], &outcome, 1) != 1 || dieHolding)
            _exit(0); // the kernel drops the lock; the file stays
        char c;
        (void)!read(go[0], &c, 1);
        lock.Release();
        _exit(0);
    }
    m_pid = static_cast<std::uint64_t>(pid);
    close(ready[1]);
    close(go[0]);
    m_go = go[1];
    char outcome = 0;
    m_acquired = read(ready[0], &outcome, 1) == 1 && outcome == 'A';
    close(ready[0]);
    if (dieHolding)
        Wait();
}

LockingChild::~LockingChild() {
    close(static_cast<int>(m_go));
    Wait();
}

void LockingChild::Wait() {
    if (m_pid > 0 && !m_waited)
        waitpid(static_cast<pid_t>(m_pid), nullptr, 0);
    m_waited = true;
}

#endif

} // namespace zam::test
