#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace zam {

// Whether a regular file exists (a directory or an empty path is no file).
class TFileTools {
public:
    bool DoesFileExist(const std::string& path) const;
};

// Shows the system's messages. The Qt front end installs a presenter with real
// message boxes, the console front end one that prints and reads the terminal,
// and tests a scripted one.
class MessagePresenter {
public:
    virtual ~MessagePresenter() = default;
    virtual void showError(const std::string& text) = 0;
    virtual void showInfo(const std::string& text) = 0;
    virtual bool askYesNo(const std::string& text) = 0;
    // The platform's plain box of the installation checks (text, OK, no icon).
    virtual void showPlain(const std::string& caption, const std::string& text) = 0;
};

class TMsgTools {
public:
    void ShowError(const std::string& text) const;
    void ShowInfo(const std::string& text) const;
    bool AskYesNo(const std::string& text) const;
    void ShowPlain(const std::string& caption, const std::string& text) const;

    // Replaces the presenter; returns the previous one.
    std::shared_ptr<MessagePresenter> SetPresenter(std::shared_ptr<MessagePresenter> presenter);
    MessagePresenter& Presenter() const;

private:
    std::shared_ptr<MessagePresenter> m_presenter;
};

class TSystemTools {
public:
    // 32-bit millisecond tick counter and the dispatch of pending UI events;
    // both replaceable (tests, the Qt front end).
    using TickSource = std::function<std::uint32_t()>;
    using EventPump = std::function<void()>;

    void WaitWithMessages(std::int32_t milliseconds) const;
    std::string GetFileVersionString(const std::string& path) const;

    void SetTickSource(TickSource source);
    void SetEventPump(EventPump pump);

private:
    TickSource m_ticks;
    EventPump m_pump;
};

class TCalcTools {
public:
    long double GrossFromNet(long double amount, long double rate) const;
    long double RoundCents(long double value) const;
};

// Process-wide instances, created on first use and living until the end.
TFileTools& FileTools();
TMsgTools& MsgTools();
TSystemTools& SystemTools();
TCalcTools& CalcTools();

} // namespace zam
