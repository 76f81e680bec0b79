#pragma once

class QCoreApplication;

namespace zam {

// Installs Qt's own German texts (standard buttons and dialogs such as the
// folder picker), read from "qtbase_de.qm" in the folder "translations" beside
// the program, else from the program's resources (the Windows build embeds
// it), else from Qt's translations folder. False when none holds the file;
// Qt's texts then stay English.
bool InstallGermanQtTexts(QCoreApplication& app);

} // namespace zam
