#include "support/ScriptedPresenter.h"

#include <stdexcept>

namespace zam {

void ScriptedPresenter::showError(const std::string& text) {
    m_messages.push_back({Kind::Error, text, {}});
}

void ScriptedPresenter::showInfo(const std::string& text) {
    m_messages.push_back({Kind::Info, text, {}});
}

bool ScriptedPresenter::askYesNo(const std::string& text) {
    m_messages.push_back({Kind::Question, text, {}});
    if (m_answers.empty())
        throw std::logic_error("Keine Antwort vorgesehen für: " + text);
    const bool answer = m_answers.front();
    m_answers.pop_front();
    return answer;
}

void ScriptedPresenter::showPlain(const std::string& caption, const std::string& text) {
    m_messages.push_back({Kind::Plain, text, caption});
}

void ScriptedPresenter::queueAnswer(bool yes) {
    m_answers.push_back(yes);
}

std::vector<std::string> ScriptedPresenter::texts(Kind kind) const {
    std::vector<std::string> result;
    for (const Message& m : m_messages)
        if (m.kind == kind)
            result.push_back(m.text);
    return result;
}

void ScriptedPresenter::clear() {
    m_messages.clear();
    m_answers.clear();
}

} // namespace zam
