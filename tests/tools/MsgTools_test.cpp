#include "support/ScriptedPresenter.h"
#include "tools/TerminalPresenter.h"
#include "tools/Tools.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <stdexcept>

namespace zam {
namespace {

using Kind = ScriptedPresenter::Kind;

// Installs a presenter for one test and puts the previous one back.
class PresenterScope {
public:
    explicit PresenterScope(std::shared_ptr<MessagePresenter> presenter)
        : m_previous(MsgTools().SetPresenter(std::move(presenter))) {}
    ~PresenterScope() { MsgTools().SetPresenter(m_previous); }

private:
    std::shared_ptr<MessagePresenter> m_previous;
};

TEST(MsgTools, withoutAPresenterMessagesGoToStderrAndQuestionsAreAnsweredNo) {
    PresenterScope none(nullptr);
    testing::internal::CaptureStderr();
    MsgTools().ShowError("Fehler bei Umwandlung von Mandant 3");
    const bool answer = MsgTools().AskYesNo("Datensicherung erstellt?");
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(answer);
    EXPECT_NE(printed.find("Fehler bei Umwandlung von Mandant 3"), std::string::npos);
    EXPECT_NE(printed.find("Datensicherung erstellt?"), std::string::npos);
}

TEST(MsgTools, theInstalledPresenterGetsEveryMessageWithItsKindAndAnswersInOrder) {
    auto scripted = std::make_shared<ScriptedPresenter>();
    PresenterScope scope(scripted);
    scripted->queueAnswer(true);
    scripted->queueAnswer(false);

    MsgTools().ShowInfo("Umstellung beendet");
    EXPECT_TRUE(MsgTools().AskYesNo("Erste Frage"));
    MsgTools().ShowError("Kaputt");
    EXPECT_FALSE(MsgTools().AskYesNo("Zweite Frage"));
    MsgTools().ShowPlain("zamMehrwertsteuerTool", "Programm wird beendet.");

    const std::vector<ScriptedPresenter::Message> expected = {
        {Kind::Info, "Umstellung beendet", ""},
        {Kind::Question, "Erste Frage", ""},
        {Kind::Error, "Kaputt", ""},
        {Kind::Question, "Zweite Frage", ""},
        {Kind::Plain, "Programm wird beendet.", "zamMehrwertsteuerTool"},
    };
    EXPECT_EQ(scripted->messages(), expected);
    EXPECT_EQ(scripted->texts(Kind::Question), (std::vector<std::string>{"Erste Frage", "Zweite Frage"}));
    EXPECT_EQ(scripted->pendingAnswers(), 0u);
}

TEST(MsgTools, anUnexpectedQuestionFailsLoudly) {
    auto scripted = std::make_shared<ScriptedPresenter>();
    PresenterScope scope(scripted);
    EXPECT_THROW(MsgTools().AskYesNo("Nicht vorgesehen"), std::logic_error);
}

struct TerminalCase {
    const char* input;
    bool assumeYes;
    bool expected;
};

TEST(TerminalPresenter, readsJaOrNeinAndTakesTheEndOfInputAsNein) {
    const TerminalCase cases[] = {
        {"ja\n", false, true},
        {"J\n", false, true},
        {"  Ja \r\n", false, true},
        {"nein\n", false, false},
        {"N\n", false, false},
        {"", false, false},
        {"vielleicht\nja\n", false, true},
        {"x\ny\n", false, false},
        {"", true, true},
        {"nein\n", true, true},
    };
    for (const TerminalCase& c : cases) {
        std::istringstream in(c.input);
        std::ostringstream out;
        TerminalPresenter presenter(in, out, c.assumeYes);
        EXPECT_EQ(presenter.askYesNo("Soll die Umstellung starten?"), c.expected) << '"' << c.input << '"';
        EXPECT_NE(out.str().find("Soll die Umstellung starten?"), std::string::npos);
    }
}

TEST(TerminalPresenter, printsEachMessageWithItsKind) {
    std::istringstream in;
    std::ostringstream out;
    TerminalPresenter presenter(in, out, false);
    presenter.showError("Zeile 1\nZeile 2");
    presenter.showInfo("Fertig");
    EXPECT_EQ(out.str(), "Fehler: Zeile 1\nZeile 2\nInformationen: Fertig\n");
}

} // namespace
} // namespace zam
