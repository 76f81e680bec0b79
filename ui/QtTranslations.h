#pragma once

class QCoreApplication;

namespace zam {

// Installs Qt's own German texts (standard buttons and dialogs such as the
// folder picker), read from "qtbase_de.qm" in the folder "translations" beside
// the program, else in Qt's translations folder. False when neither holds the
// file; Qt's texts then stay English.
bool InstallGermanQtTexts(QCoreApplication& app);

} // namespace zam
