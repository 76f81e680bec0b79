#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace zam {

class TDMMain;

// A private copy of what a run over some tenants may change (FilesARunMayChange,
// and a lock file an interrupted run left), in a fresh directory of the
// system's temporary directory: each file at its own absolute path below that
// directory, with a copy of VARNEX.INI whose "DIR" names the copied
// installation. An engine started on ProgramDir() works on the copy alone.
// Files are copied byte for byte with their permission bits, and so are the
// directories holding them, so that the run refuses what it would refuse on
// the installation. The copy is removed with the object. Its directory's name
// carries the process's number, so that the copy of a process that was killed
// before it could remove it is found and removed later (RemoveAbandoned).
class PrivateInstallation {
public:
    // Removes the copies in the temporary directory whose process has ended.
    static void RemoveAbandoned();

    // Raises std::runtime_error (German) when the copy cannot be made; what
    // was copied is removed again. Nothing of the installation is written.
    PrivateInstallation(const TDMMain& installation, const std::vector<std::int32_t>& mandanten);
    ~PrivateInstallation();
    PrivateInstallation(const PrivateInstallation&) = delete;
    PrivateInstallation& operator=(const PrivateInstallation&) = delete;

    // The copy's program directory, for TDMMain::DataModuleCreate.
    std::string ProgramDir() const;
    // The installation's files that changed since they were copied (another
    // writer was at work: the copy may be inconsistent); empty when none did.
    std::vector<std::filesystem::path> ChangedSinceCopied() const;
    // `text` with every path into the copy turned into the installation's path.
    std::string Original(const std::string& text) const;
    // Where `original` lies in the copy: below a folder named after its drive
    // or server ("C", "server"), so that files of two drives do not meet.
    std::filesystem::path Mirror(const std::filesystem::path& original) const;

private:
    struct Source {
        std::filesystem::path path;
        std::uint64_t size = 0;
        std::int64_t modifiedNs = 0;
    };

    void Copy(const TDMMain& installation, const std::vector<std::int32_t>& mandanten);
    void CopyVarnexIni(const TDMMain& installation);
    static void Remove(const std::filesystem::path& root) noexcept;

    std::filesystem::path m_root;
    std::filesystem::path m_programDir; // the installation's
    std::vector<Source> m_sources;
};

} // namespace zam
