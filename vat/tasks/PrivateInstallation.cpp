/*
 * Builds a throwaway tree that mirrors the installation's files and translates paths in both
 * directions. The constructor creates the root and has Copy fill it: directories first, then the
 * files with their size and time noted, then VARNEX.INI, and directory permissions last. Mirror
 * gives an installation path its place below m_root and Original turns such places in a text back.
 * ChangedSinceCopied compares the noted state with the files as they are now. Remove serves the
 * destructor, a failed constructor and the sweep over leftover copies.
 */
#include "vat/tasks/PrivateInstallation.h"

#include "data/TDMMain.h"
#include "platform/files/FileError.h"
#include "platform/files/FileSystem.h"
#include "platform/files/IniFile.h"
#include "platform/files/Os.h"
#include "platform/installation/RunLock.h"
#include "tools/Text.h"
#include "vat/tasks/RunScope.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <optional>
#include <set>
#include <stdexcept>
#include <string_view>

namespace zam {

namespace fs = std::filesystem;

namespace {

// Size and modification time; a missing file reads as size 0 at time 0.
os::FileStatus StatusOf(const fs::path& path) {
    os::FileStatus status;
    os::status(path, status);
    return status;
}

// Owner access to every directory of the copy, so that even a copied
// directory without write bits is removed by a process that is not root, and
// to every file (Windows removes no read-only file).
void MakeRemovable(const fs::path& root) {
    std::error_code ec;
    fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ec);
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code ignored;
        // A directory gets its bits here before the increment descends into it; without them it
        // could not be read. The separate error code lets the walk go on after an entry whose bits
        // cannot be changed.
        fs::permissions(it->path(), it->is_directory(ignored) ? fs::perms::owner_all : fs::perms::owner_write,
                        fs::perm_options::add, ignored);
    }
}

constexpr std::string_view CopyPrefix = "zam-probelauf-";

// The process of a copy named "zam-probelauf-<process>-XXXXXX"; none for other names.
std::optional<std::uint64_t> ProcessOfCopy(const std::string& name) {
    if (!name.starts_with(CopyPrefix))
        return std::nullopt;
    const std::string_view rest = std::string_view(name).substr(CopyPrefix.size());
    std::uint64_t pid = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
    // Digits must come first and a hyphen must follow: "4711-Ab12Cd" gives 4711, while "4711",
    // "-Ab12Cd" and a number beyond 64 bits give none. The end is compared before it is
    // dereferenced, since the digits may reach the end of the name.
    if (error != std::errc() || end == rest.data() || end == rest.data() + rest.size() || *end != '-')
        return std::nullopt;
    return pid;
}

} // namespace

void PrivateInstallation::RemoveAbandoned() {
    std::error_code ec;
    for (fs::directory_iterator it(fs::temp_directory_path(ec), ec), end; !ec && it != end;
         it.increment(ec)) {
        const auto pid = ProcessOfCopy(it->path().filename().string());
        // A copy whose number belongs to a running process stays, this process's own included.
        if (pid && !os::processExists(*pid) && it->is_directory(ec))
            Remove(it->path());
    }
}

PrivateInstallation::PrivateInstallation(const TDMMain& installation,
                                         const std::vector<std::int32_t>& mandanten)
    : m_programDir(installation.GetProgramDir()) {
    try {
        m_root = createUniqueDirectory(fs::temp_directory_path(),
                                       std::string(CopyPrefix) + std::to_string(os::processId()) + "-");
    } catch (const FileError&) {
        throw std::runtime_error("Für den Probelauf kann kein Verzeichnis in " +
                                 os::displayPath(fs::temp_directory_path()) + " angelegt werden.");
    }
    // No destructor runs for an object whose constructor throws, so a partial copy has to be
    // removed here before the error is passed on.
    try {
        Copy(installation, mandanten);
    } catch (const std::exception& e) {
        Remove(m_root);
        throw std::runtime_error(std::string("Die Kopie für den Probelauf kann nicht angelegt werden: ") +
                                 e.what());
    }
}

PrivateInstallation::~PrivateInstallation() {
    Remove(m_root);
}

std::string PrivateInstallation::ProgramDir() const {
    return utf8Text(Mirror(m_programDir));
}

fs::path PrivateInstallation::Mirror(const fs::path& original) const {
    const fs::path absolute = absolutePath(original);
    std::string drive = utf8Text(absolute.root_name());
    // "C:" becomes "C", so C:\Daten\a.db lies at <root>\C\Daten\a.db. relative_path below drops
    // the leading separator; appending an absolute path would replace m_root instead of extending
    // it. Without a root name the folder level is left out.
    std::erase_if(drive, [](char c) { return c == ':' || c == '\\' || c == '/'; });
    return (m_root / utf8Path(drive) / absolute.relative_path()).make_preferred();
}

void PrivateInstallation::Copy(const TDMMain& installation, const std::vector<std::int32_t>& mandanten) {
    std::vector<fs::path> files = FilesARunMayChange(installation, mandanten);
    // The trace of an interrupted run: the run on the copy completes it as the real one would.
    const fs::path lock = fs::path(installation.GetSystemDir()) / RunLock::FileName;
    if (fs::is_regular_file(lock))
        files.push_back(lock);

    std::set<fs::path> directories{installation.GetSystemDir()};
    // A tenant's directory is created even when none of its files is copied. The set drops the
    // duplicates that the files' parent directories bring in.
    for (const std::int32_t mandant : mandanten)
        if (const std::string dir = installation.MandantDirOf(mandant); fs::is_directory(dir))
            directories.insert(dir);
    for (const fs::path& file : files)
        directories.insert(file.parent_path());
    for (const fs::path& directory : directories)
        fs::create_directories(Mirror(directory));
    fs::create_directories(Mirror(m_programDir));

    for (const fs::path& file : files) {
        // Taken before the copy, so that a write during copy_file shows up later as a difference;
        // a status read afterwards would hide it.
        const os::FileStatus status = StatusOf(file);
        const Source source{file, status.size, status.modifiedNs};
        fs::copy_file(file, Mirror(file));
        m_sources.push_back(source);
    }
    CopyVarnexIni(installation);
    // Last, so that a directory without write bits was still filled.
    for (const fs::path& directory : directories)
        fs::permissions(Mirror(directory), fs::status(directory).permissions());
}

void PrivateInstallation::CopyVarnexIni(const TDMMain& installation) {
    const auto ini = findEntryNoCase(m_programDir, "VARNEX.INI");
    if (!ini)
        throw std::runtime_error("VARNEX.INI fehlt in " + os::displayPath(m_programDir));
    const fs::path copy = Mirror(*ini);
    fs::copy_file(*ini, copy);
    // The copied entry still names the installation's directory, and an engine reading it would
    // work there. Only the copy is rewritten.
    TIniFile(utf8Text(copy))
        .WriteString("VARNEX-DIR", "DIR", utf8Text(Mirror(utf8Path(installation.VarnexDir))));
}

std::vector<fs::path> PrivateInstallation::ChangedSinceCopied() const {
    std::vector<fs::path> changed;
    for (const Source& source : m_sources) {
        const os::FileStatus status = StatusOf(source.path);
        // Any difference counts, not just a later time, so a file replaced by an older one is
        // reported too. A file deleted since reads as size 0 at time 0 and thus differs as well.
        if (status.size != source.size || status.modifiedNs != source.modifiedNs)
            changed.push_back(source.path);
    }
    return changed;
}

namespace {

// Where paths have a root name (a drive or a server), Mirror made it the
// first folder of the copy: "C" stands for "C:", "server" for "\\server".
bool HasRootNames() {
    return fs::path("C:").has_root_name();
}

bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}

} // namespace

std::string PrivateInstallation::Original(const std::string& text) const {
    const std::string root = utf8Text(m_root);
    std::string result;
    std::size_t from = 0;
    for (std::size_t at = text.find(root); at != std::string::npos; at = text.find(root, from)) {
        result.append(text, from, at - from);
        from = at + root.size();
        // Without root names, dropping the root is enough: <root>/srv/a.db becomes /srv/a.db. The
        // same holds for a root that no separator follows.
        if (!HasRootNames() || from >= text.size() || !IsSeparator(text[from]))
            continue;
        std::size_t end = from + 1;
        while (end < text.size() && !IsSeparator(text[end]))
            ++end;
        const std::string rootName = text.substr(from + 1, end - from - 1);
        // The length tells a drive from a server: <root>\C\Daten gives C:\Daten, and
        // <root>\server\share gives \\server\share. The search goes on at the separator after the
        // name.
        result += rootName.size() == 1 ? rootName + ":" : "\\\\" + rootName;
        from = end;
    }
    // Adds what follows the last match, which is the whole text when the root does not occur in
    // it.
    return result.append(text, from);
}

void PrivateInstallation::Remove(const fs::path& root) noexcept {
    MakeRemovable(root);
    // The error is dropped, as this also runs in the destructor; what could not be deleted stays
    // for a later RemoveAbandoned.
    std::error_code ec;
    fs::remove_all(root, ec);
}

} // namespace zam
