#include "platform/installation/RunLock.h"

#include "platform/files/FileSystem.h"
#include "platform/files/Os.h"
#include "platform/files/Workstation.h"

#include <sstream>

namespace zam {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t MaxContent = 4096;

[[noreturn]] void fail(const std::string& what, std::error_code ec) {
    throw RunLockError(RunLock::FileName, what + " (" + ec.message() + ")", ec);
}

// The lock file's own failures name the lock file and keep the cause.
template <typename Action> auto named(const std::string& what, Action action) {
    try {
        return action();
    } catch (const RunLockError&) {
        throw;
    } catch (const FileError& e) {
        throw RunLockError(RunLock::FileName, what + " (" + e.reason() + ")", e.code());
    }
}

std::string contentOf(const RunLockHolder& h) {
    return "Workstation=" + h.workstation + "\nBenutzer=" + h.user + "\nProzess=" + h.processId +
           "\nStart=" + h.startTime + "\n";
}

RunLockHolder parse(const std::string& text) {
    RunLockHolder h;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const auto eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = line.substr(0, eq);
        const std::string value = line.substr(eq + 1);
        if (key == "Workstation")
            h.workstation = value;
        else if (key == "Benutzer")
            h.user = value;
        else if (key == "Prozess")
            h.processId = value;
        else if (key == "Start")
            h.startTime = value;
    }
    return h;
}

// What the file says; an unreadable file names nobody.
RunLockHolder readHolder(const WritableFile& file) {
    try {
        const std::vector<std::uint8_t> bytes = file.readAt(0, MaxContent);
        return parse(std::string(bytes.begin(), bytes.end()));
    } catch (const FileError&) {
        return {};
    }
}

void writeContent(WritableFile& file, const std::string& text) {
    named("Sperrdatei kann nicht geschrieben werden", [&] {
        file.writeAt(0, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
        file.truncate(text.size());
        file.sync();
    });
}

bool tryLock(WritableFile& file) {
    return named("Sperrdatei kann nicht gesperrt werden", [&] { return file.tryLock(); });
}

// Whether `path` still names `file`.
bool namesFile(const fs::path& path, const WritableFile& file) {
    os::FileStatus onDisk;
    if (os::status(path, onDisk) || onDisk.type == os::FileType::Missing)
        return false;
    try {
        return onDisk.identity == file.identity();
    } catch (const FileError&) {
        return false;
    }
}

// A step whose failure leaves the lock as it should be, only less tidy or
// less durable.
template <typename Action> void quietly(Action action) {
    try {
        action();
    } catch (const FileError&) {
    }
}

} // namespace

std::string RunLock::TemporaryPrefix() {
    return std::string(".") + FileName + ".";
}

RunLockHolder CurrentRunHolder() {
    return {workstationName(), os::userName(), std::to_string(os::processId()), displayTimeNow()};
}

std::optional<RunLockHolder> LiveRunHolder(const fs::path& directory) {
    std::error_code ec;
    const os::File file = os::File::open(directory / RunLock::FileName, os::Open::Read, ec);
    if (ec || !file.lockedElsewhere(ec))
        return std::nullopt;
    std::string text(MaxContent, '\0');
    text.resize(file.readAt(0, text.data(), text.size(), ec));
    return parse(text);
}

RunLock::RunLock(fs::path directory)
    : m_directory(std::move(directory)) {
}

RunLock::~RunLock() {
    Release();
}

RunLock::Outcome RunLock::Acquire() {
    // A few rounds cover a holder that removes its file between our steps.
    for (int round = 0; round < 20; ++round) {
        if (CreateNew()) {
            RemoveStaleTemporaries();
            return Outcome::Acquired;
        }
        std::error_code ec;
        os::File opened = os::File::open(Path(), os::Open::ReadWrite, ec);
        if (ec == std::errc::no_such_file_or_directory)
            continue;
        if (ec)
            fail("Sperrdatei kann nicht geöffnet werden", ec);
        auto file = std::make_unique<WritableFile>(Path(), std::move(opened));
        if (!tryLock(*file)) {
            m_holder = readHolder(*file);
            return Outcome::HeldElsewhere;
        }
        if (TakeOverStale(std::move(file))) {
            RemoveStaleTemporaries();
            return Outcome::TakenOver;
        }
    }
    fail("Sperrdatei kann nicht angelegt werden", std::make_error_code(std::errc::device_or_resource_busy));
}

// Writes and locks the file under a temporary name, then links it into place,
// which fails when a lock file exists already.
bool RunLock::CreateNew() {
    std::unique_ptr<WritableFile> file = named("Sperrdatei kann nicht angelegt werden", [&] {
        return createUniqueFile(m_directory, TemporaryPrefix(), "");
    });
    const fs::path temp = file->path();
    try {
        // Locked away by a run sweeping stale temporaries: that run holds the lock file.
        if (!tryLock(*file)) {
            os::removeFile(temp);
            return false;
        }
        named("Sperrdatei kann nicht angelegt werden", [&] { file->setMode(0644); });
        writeContent(*file, contentOf(CurrentRunHolder()));
    } catch (...) {
        os::removeFile(temp);
        throw;
    }
    if (const std::error_code linked = os::createHardLink(temp, Path())) {
        os::removeFile(temp);
        // file_exists: a lock file is there. no_such_file_or_directory: a run
        // sweeping stale temporaries took ours for one before we locked it;
        // that run holds the lock file, which the next round finds.
        if (linked == std::errc::file_exists || linked == std::errc::no_such_file_or_directory)
            return false;
        fail("Sperrdatei kann nicht angelegt werden", linked);
    }
    m_file = std::move(file);
    m_holder = {};
    // A second name left here is removed by RemoveStaleTemporaries. On
    // Windows the removed name stays until the lock's handle is closed.
    quietly([&] { removeFile(temp); });
    quietly([&] { makeDirectoryDurable(m_directory); });
    return true;
}

// `file` is locked by us. The file is stale unless its holder removed it (or
// replaced it) between our open and our lock; then we try again.
bool RunLock::TakeOverStale(std::unique_ptr<WritableFile> file) {
    if (!namesFile(Path(), *file))
        return false;
    m_holder = readHolder(*file);
    writeContent(*file, contentOf(CurrentRunHolder()));
    m_file = std::move(file);
    return true;
}

// A run killed while it created its file leaves the temporary name behind:
// unlocked, or a second name of the file we now hold.
void RunLock::RemoveStaleTemporaries() {
    const std::string prefix = TemporaryPrefix();
    std::error_code ec;
    for (fs::directory_iterator it(m_directory, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& path = it->path();
        std::error_code typeError;
        if (path.filename().string().rfind(prefix, 0) != 0 || !it->is_regular_file(typeError) ||
            it->is_symlink(typeError))
            continue;
        std::error_code openError;
        os::File opened = os::File::open(path, os::Open::ReadWrite, openError);
        if (openError)
            continue;
        WritableFile temp(path, std::move(opened));
        // A file that cannot be judged is not ours to remove.
        quietly([&] {
            if (temp.identity() == m_file->identity() || temp.tryLock())
                removeFile(path);
        });
    }
}

void RunLock::Release() {
    if (!m_file)
        return;
    // The file goes while still locked, so that a waiting run finds it gone
    // rather than stale; one that cannot be removed stays as the trace of a
    // killed run, which the next run takes over. It is renamed to a
    // temporary name first: Windows keeps the name of a removed file until
    // its last handle is closed (ours below, a reader's whenever), and a
    // next run must find the lock file's name free at once.
    if (namesFile(Path(), *m_file)) {
        quietly([&] {
            const fs::path away = ReserveTemporaryName();
            renameFile(Path(), away);
            removeFile(away);
        });
        quietly([&] { makeDirectoryDurable(m_directory); });
    }
    m_file.reset();
}

// An empty file under a new temporary name, for the lock file to be renamed
// over; one a killed run leaves is unlocked, and RemoveStaleTemporaries
// removes it.
fs::path RunLock::ReserveTemporaryName() const {
    std::unique_ptr<WritableFile> reserved = createUniqueFile(m_directory, TemporaryPrefix(), "");
    reserved->close();
    return reserved->path();
}

} // namespace zam
