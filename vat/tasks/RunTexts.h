/*
 * Holds the wording as compile-time constants, inline so that the including sources share one
 * definition. Some texts are whole messages; others end or begin with line breaks because the
 * caller joins them to text known only at run time. Long literals are split into pieces that the
 * compiler joins without a separator, so a space at the end of a piece belongs to the sentence.
 */
#pragma once

// The fixed German texts around a run, shared by the window and the console.
namespace zam::RunTexts {

inline constexpr const char* NoMandantSelected = "Bitte wählen Sie mindestens einen Mandanten aus.";
inline constexpr const char* WorkstationWarning =
    "Stellen Sie sicher, dass niemand mit dem Programm arbeitet\nund zam varnex Handwerk auf keiner "
    "Workstation läuft.";
inline constexpr const char* BackupQuestion =
    "ACHTUNG!\n\nHaben Sie eine Datensicherung von ALLEN Mandanten\ngemacht, die umgestellt werden sollen?";
// Promises that the conversion continues after the copy, so it fits only before the run has
// started.
inline constexpr const char* BackupOfferQuestion =
    "Soll jetzt eine Datensicherung der ausgewählten Mandanten angelegt werden?\n\nSie wird in einen "
    "Ordner Ihrer Wahl kopiert und geprüft;\ndanach geht es mit der Umstellung weiter.";
// Ends in a colon and a line break, so what is appended starts on its own line.
inline constexpr const char* BackupMade = "Die Datensicherung ist angelegt und geprüft:\n";
// Opens with a blank line to stand below a preceding text. It says nothing was changed, which
// holds only before the first write.
inline constexpr const char* BackupFailed =
    "\n\nDie Umstellung wurde nicht gestartet. Es wurde nichts geändert.";
inline constexpr const char* StartQuestion = "Mehrwertsteuer-Umstellung starten?\n\nACHTUNG:\nDie Umstellung "
                                             "kann nicht unterbrochen werden, da\nsonst "
                                             "die Datenkonsistenz nicht mehr gewährleistet ist!";
inline constexpr const char* PasswordQueryHint =
    "HINWEIS:\nBei mindestens einem ausgewählten Mandanten ist die \nKennwortabfrage nicht eingeschaltet.\n\n"
    "Starten Sie deshalb das Programm auf JEDER der restlichen\nWorkstations, wählen Sie die gleichen "
    "Mandanten "
    "aus und \ndrücken NUR den Schalter \"Einstellungen ändern\".";
// Refers back to the hint in PasswordQueryHint, so the two must be reworded together.
inline constexpr const char* SettingsQuestion =
    "ACHTUNG:\n\nNur durchführen, wenn Sie den Hinweis auf nicht aktivierte\nKennwortabfrage bei der "
    "Umstellung "
    "erhalten haben!\n\nEinstellungen in den ausgewählten Mandanten ändern?";
// Followed by the new rates ("16% bzw. 5%") and a full stop.
inline constexpr const char* SwitchOverFinished =
    "Die Umstellung der Mehrwertsteuer ist beendet.\n\nBitte überprüfen Sie unter Stammdaten - "
    "Steuerschlüssel "
    "die Konten\nder geänderten Steuerschlüssel für ";
inline constexpr const char* RunFinished = "Umstellung beendet.";
inline constexpr const char* FinalWarning =
    "ACHTUNG - WICHTIG - ACHTUNG - WICHTIG - ACHTUNG - WICHTIG\n\nBeenden Sie unbedingt das zam "
    "Mehrwertsteuer-Tool, bevor\nsie zam varnex Handwerk erneut starten!";
inline constexpr const char* RunCancelled = "Umstellung abgebrochen.";
// A lead-in like BackupMade: the changes already made go below it.
inline constexpr const char* ChangedBeforeCancel = "Vor dem Abbruch wurde bereits geändert:\n";

} // namespace zam::RunTexts
