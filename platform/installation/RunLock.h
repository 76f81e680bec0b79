#pragma once

#include "platform/files/FileError.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace zam {

class WritableFile;

// The lock file cannot be created, read or locked; names the lock file.
class RunLockError : public FileError {
public:
    using FileError::FileError;
};

// What a lock file says about the run that created it.
struct RunLockHolder {
    std::string workstation; // host name
    std::string user;
    std::string processId;
    std::string startTime; // "16.12.2026 05:52:23", local time
};

// The lock of one run: a file in the installation's system directory that
// names its holder, and the operating system's lock on it (os::File::tryLock)
// for as long as the run lasts. The file appears already locked (it is written and
// locked under a temporary name, then linked into place), so nobody ever sees
// it unlocked while its run is alive. The kernel drops the lock when the
// process ends however it ends: a file that nobody holds is the trace of a run
// that was killed, and is taken over.
class RunLock {
public:
    enum class Outcome {
        Acquired,     // no lock file was there
        TakenOver,    // the file of an interrupted run; Holder() names that run
        HeldElsewhere // a live run holds it; Holder() names that run
    };

    static constexpr const char* FileName = "MWST-TOOL.LCK";

    explicit RunLock(std::filesystem::path directory);
    ~RunLock(); // Release()
    RunLock(const RunLock&) = delete;
    RunLock& operator=(const RunLock&) = delete;

    // Raises RunLockError naming the lock file when it can be neither created
    // nor opened (for example a system directory without write access).
    Outcome Acquire();
    const RunLockHolder& Holder() const { return m_holder; }
    bool Held() const { return m_file != nullptr; }
    // Removes the file (while still locked, so that a waiting run finds it
    // gone rather than stale; renamed away first, so that its name is free
    // at once) and drops the lock.
    void Release();

    std::filesystem::path Path() const { return m_directory / FileName; }

private:
    bool CreateNew();
    bool TakeOverStale(std::unique_ptr<WritableFile> file);
    void RemoveStaleTemporaries();
    std::filesystem::path ReserveTemporaryName() const;
    static std::string TemporaryPrefix(); // of the temporary names beside the lock file

    std::filesystem::path m_directory;
    RunLockHolder m_holder;
    std::unique_ptr<WritableFile> m_file; // the locked lock file
};

// This process as a lock file names it.
RunLockHolder CurrentRunHolder();

// The run that holds the lock in `directory` right now, without writing
// anything; empty when there is none (no file, or the file of a killed run).
// What only reads must still keep out of a live run's way: opening a table
// completes or rolls back the interrupted writes it finds.
std::optional<RunLockHolder> LiveRunHolder(const std::filesystem::path& directory);

} // namespace zam
