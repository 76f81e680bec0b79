#pragma once

#include "tools/Tools.h"

#include <deque>
#include <string>
#include <vector>

namespace zam {

// A presenter for tests: records every message with its kind and answers the
// yes/no questions from a queue filled in advance. A question with no answer
// queued raises std::logic_error, so an unexpected question fails the test.
class ScriptedPresenter : public MessagePresenter {
public:
    enum class Kind { Error, Info, Question, Plain };

    struct Message {
        Kind kind;
        std::string text;
        std::string caption; // only for plain boxes
        bool operator==(const Message&) const = default;
    };

    void showError(const std::string& text) override;
    void showInfo(const std::string& text) override;
    bool askYesNo(const std::string& text) override;
    void showPlain(const std::string& caption, const std::string& text) override;

    void queueAnswer(bool yes);
    std::size_t pendingAnswers() const { return m_answers.size(); }

    const std::vector<Message>& messages() const { return m_messages; }
    std::vector<std::string> texts(Kind kind) const;
    void clear();

private:
    std::vector<Message> m_messages;
    std::deque<bool> m_answers;
};

} // namespace zam
