/*
 * Leads the user through a run, from the first question to the closing texts, while the engine
 * does the work. The steps share the engine, the rates and the scope set at construction, and a
 * settings-only run takes a shorter path through several of them. MayStart, Backup and Check each
 * ask the engine anew whether a run is refused. ShowClosingMessages reads the engine's summary and
 * journal name, so it belongs after Execute on the same engine.
 */
#include "vat/tasks/RunFlow.h"

#include "platform/files/Os.h"
#include "platform/installation/InstallationBackup.h"
#include "platform/table/Table.h"
#include "tools/Tools.h"
#include "vat/engine/TDMMwSt.h"
#include "vat/tasks/InstallationRestore.h"
#include "vat/tasks/RunScope.h"
#include "vat/tasks/RunTexts.h"

namespace zam {

namespace {

// A tenant that is not in the table does not count as lacking the query. FindKey stands left of
// the && so that it still runs once a tenant was found.
bool AnyWithoutPasswordQuery(TTable& stMand, const std::vector<std::int32_t>& mandanten) {
    stMand.Open();
    bool found = false;
    for (const std::int32_t mandant : mandanten) {
        // Every selected tenant is searched; only the first one without
        // password query needs to be read.
        if (stMand.FindKey({Value{std::int64_t{mandant}}}) && !found)
            found = !stMand.FieldByName("Kennwort").AsBoolean();
    }
    return found;
}

} // namespace

// The engine is held by reference and must outlive this object; the rates are copied.
RunFlow::RunFlow(TDMMwSt& engine, const RunRates& rates, RunScope scope)
    : m_engine(engine)
    , m_rates(rates)
    , m_scope(scope) {
}

bool RunFlow::MayStart() const {
    if (const auto refusal = m_engine.StartRefusal()) {
        MsgTools().ShowError(*refusal);
        return false;
    }
    return true;
}

bool RunFlow::Ask(bool workstation, const BackupOffer& offer) const {
    const TMsgTools& msg = MsgTools();
    // One question is enough here: neither the workstation warning nor the backup question
    // appears.
    if (m_scope == RunScope::SettingsOnly)
        return msg.AskYesNo(RunTexts::SettingsQuestion);
    if (workstation)
        msg.ShowInfo(RunTexts::WorkstationWarning);
    // A "Ja" to the first question skips the offer. After a "Nein", an offer must exist, be
    // accepted and return true; otherwise the start question is not asked.
    const bool backedUp =
        msg.AskYesNo(BackupQuestion()) || (offer && msg.AskYesNo(RunTexts::BackupOfferQuestion) && offer());
    return backedUp && msg.AskYesNo(RunTexts::StartQuestion);
}

bool RunFlow::Backup(const TDMMain& main, const std::filesystem::path& dir,
                     const std::vector<std::int32_t>& mandanten) const {
    // A run under way would change the files while they are copied.
    if (!MayStart())
        return false;
    const TMsgTools& msg = MsgTools();
    const std::vector<std::filesystem::path> files = FilesARunMayChange(main, mandanten);
    // Only a BackupError from here on becomes a message and false; other exceptions reach the
    // caller, as do those from listing the files above.
    try {
        const std::filesystem::path folder = MakeBackup(dir, InstallationRoots(main), files);
        msg.ShowInfo(RunTexts::BackupMade + os::displayPath(folder) + "\n(" + std::to_string(files.size()) +
                     " Dateien)");
        return true;
    } catch (const BackupError& e) {
        msg.ShowError(e.what() + std::string(RunTexts::BackupFailed));
        return false;
    }
}

void RunFlow::HintPasswordQuery(TTable& stMand, const std::vector<std::int32_t>& mandanten) const {
    // The scope is tested first, so a settings-only run neither opens nor moves the table.
    if (m_scope == RunScope::Full && AnyWithoutPasswordQuery(stMand, mandanten))
        MsgTools().ShowInfo(RunTexts::PasswordQueryHint);
}

std::vector<std::string> RunFlow::Check(const std::vector<std::int32_t>& mandanten) const {
    // A refusal is returned as the only problem, and the engine's own check is not made then.
    if (const auto refusal = m_engine.StartRefusal())
        return {*refusal};
    return m_engine.CheckRun(mandanten, m_scope);
}

bool RunFlow::Execute(const std::vector<std::int32_t>& mandanten) const {
    return m_engine.Execute(mandanten, m_rates, m_scope);
}

std::string RunFlow::PriceModeLine() const {
    // Empty, so that callers can append the result without testing the scope; otherwise it brings
    // its own blank line.
    if (m_scope == RunScope::SettingsOnly)
        return {};
    return "\n\nPreise: " + PriceModeText(m_rates.prices) + ".";
}

std::string RunFlow::BackupQuestion() const {
    return RunTexts::BackupQuestion + PriceModeLine();
}

std::string RunFlow::FinishedText() const {
    // Only a full switch-over names the new rates; other runs get the general text.
    if (m_scope == RunScope::Full && m_rates.direction == RunDirection::SwitchOver)
        return RunTexts::SwitchOverFinished + NewRatesText(m_rates.changes) + "." + PriceModeLine();
    return RunTexts::RunFinished + PriceModeLine();
}

void RunFlow::ShowClosingMessages(bool result) const {
    const TMsgTools& msg = MsgTools();
    const std::string changes = m_engine.Summary().CompletionText(m_engine.JournalFile());
    // Without a journal name only the cancellation is shown, otherwise the changes follow it.
    // Neither the finished text nor the final warning appears after a failed run.
    if (!result) {
        // A run cancelled in a later tenant's key dialog has created keys before.
        if (m_engine.JournalFile().empty())
            msg.ShowInfo(RunTexts::RunCancelled);
        else
            msg.ShowInfo(std::string(RunTexts::RunCancelled) + "\n\n" + RunTexts::ChangedBeforeCancel +
                         changes);
        return;
    }
    msg.ShowInfo(FinishedText() + "\n\n" + changes);
    msg.ShowInfo(RunTexts::FinalWarning);
}

} // namespace zam
