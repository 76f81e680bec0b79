#include "vat/RunFlow.h"

#include "platform/Table.h"
#include "tools/Tools.h"
#include "vat/RunTexts.h"
#include "vat/TDMMwSt.h"

namespace zam {

namespace {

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

int ModeOf(RunDirection direction) {
    return direction == RunDirection::SwitchBack ? 1 : 0;
}

RunFlow::RunFlow(TDMMwSt& engine, RunDirection direction, bool settingsOnly)
    : m_engine(engine)
    , m_direction(direction)
    , m_settingsOnly(settingsOnly) {
}

bool RunFlow::Ask(bool workstation) const {
    const TMsgTools& msg = MsgTools();
    if (m_settingsOnly)
        return msg.AskYesNo(RunTexts::SettingsQuestion);
    if (workstation)
        msg.ShowInfo(RunTexts::WorkstationWarning);
    return msg.AskYesNo(RunTexts::BackupQuestion) && msg.AskYesNo(RunTexts::StartQuestion);
}

void RunFlow::HintPasswordQuery(TTable& stMand, const std::vector<std::int32_t>& mandanten) const {
    if (!m_settingsOnly && AnyWithoutPasswordQuery(stMand, mandanten))
        MsgTools().ShowInfo(RunTexts::PasswordQueryHint);
}

std::vector<std::string> RunFlow::Check(const std::vector<std::int32_t>& mandanten) const {
    if (const auto refusal = m_engine.LiveRunRefusal())
        return {*refusal};
    return m_engine.CheckRun(mandanten, ModeOf(m_direction), m_settingsOnly);
}

bool RunFlow::Execute(const std::vector<std::int32_t>& mandanten) const {
    return m_engine.Execute(mandanten, ModeOf(m_direction), m_settingsOnly);
}

void RunFlow::ShowClosingMessages(bool result) const {
    const TMsgTools& msg = MsgTools();
    if (!result) {
        msg.ShowInfo(RunTexts::RunCancelled);
        return;
    }
    if (!m_settingsOnly && m_direction == RunDirection::SwitchOver)
        msg.ShowInfo(std::string(RunTexts::SwitchOverFinished) + "\n\n" +
                     m_engine.Summary().CompletionText(m_engine.JournalFile()));
    else
        msg.ShowInfo(RunTexts::RunFinished);
    msg.ShowInfo(RunTexts::FinalWarning);
}

} // namespace zam
