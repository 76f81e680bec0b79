/*
 * Puts a backup back into the installation. RestoreInstallation checks the backup, asks the user,
 * takes the run lock and only then writes, between a mark that a restore has started and one that
 * it has finished. Failures before the first mark leave the files untouched; later ones are
 * reported as an incomplete restore.
 */
#include "vat/tasks/InstallationRestore.h"

#include "data/Directories.h"
#include "data/TDMMain.h"
#include "tools/Tools.h"
#include "vat/engine/TDMMwSt.h"

namespace zam {

namespace {

constexpr const char* NothingRestored = "\n\nEs wurde nichts zurückgespielt.";

std::string Question(const BackupManifest& manifest) {
    return "Datensicherung vom " + manifest.created + " (Workstation \"" + manifest.workstation + "\", " +
           std::to_string(manifest.entries.size()) +
           " Dateien) zurückspielen?\n\nACHTUNG:\nDiese Dateien der Installation werden mit dem Stand der "
           "Sicherung überschrieben;\nspätere Änderungen in ihnen gehen verloren.";
}

const LockingTask Restoring{"Umstellung oder Rücksicherung",
                            "Die Datensicherung ersetzt den Stand, den sie hinterlassen hat.",
                            LockPurpose::RestoreBackup};

} // namespace

// The roots' names tie a backup's files to directories, so the same pair serves the check and the
// restore.
BackupRoots InstallationRoots(const TDMMain& main) {
    // Spelt as on disk, as the files of a run are.
    return {{"Installation", onDiskOrAsGiven(main.VarnexDir)},
            {"Arbeitsplatz", onDiskOrAsGiven(main.GetProgramDir())}};
}

bool RestoreInstallation(const TDMMain& main, const std::filesystem::path& folder) {
    const TMsgTools& msg = MsgTools();
    const BackupRoots roots = InstallationRoots(main);
    BackupManifest manifest;
    try {
        manifest = CheckBackup(folder, roots);
    } catch (const BackupError& e) {
        msg.ShowError(e.what() + std::string(NothingRestored));
        return false;
    }
    if (!msg.AskYesNo(Question(manifest)))
        return false;
    // Taken after the question, so an open dialog holds no lock. It is a local and stays held
    // until the function returns, through both marks.
    RunLock lock(main.GetSystemDir());
    if (!TakeRunLock(lock, Restoring))
        return false;
    try {
        // If RestoreBackup throws, MarkRestoreFinished is skipped and the started mark stays
        // behind.
        MarkRestoreStarted(main.GetSystemDir(), folder);
        RestoreBackup(folder, manifest, roots);
        MarkRestoreFinished(main.GetSystemDir());
    } catch (const std::exception& e) {
        msg.ShowError(e.what() + std::string("\n\nDie Rücksicherung ist unvollständig. Wiederholen Sie sie, "
                                             "bevor jemand mit zam varnex Handwerk arbeitet."));
        return false;
    }
    msg.ShowInfo("Die Datensicherung ist zurückgespielt und geprüft: " +
                 std::to_string(manifest.entries.size()) + " Dateien.");
    return true;
}

} // namespace zam
