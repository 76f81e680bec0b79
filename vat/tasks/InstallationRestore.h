#pragma once

#include "platform/installation/InstallationBackup.h"

#include <filesystem>

namespace zam {

class TDMMain;

// The directories of this installation that a backup's files belong to: the
// installation directory, then the program directory (its private directory
// holds this workstation's settings files).
BackupRoots InstallationRoots(const TDMMain& main);

// Puts a backup made before a run back into this installation: checks the
// backup against its manifest, asks, takes the run lock and restores every
// file, verified. False, after saying why, when the backup is refused, the
// user answers "Nein" or a live run holds the lock; nothing is written then.
// A restore that fails part-way says so and is completed by running it again.
bool RestoreInstallation(const TDMMain& main, const std::filesystem::path& folder);

} // namespace zam
