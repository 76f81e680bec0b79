#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace zam {

// Whether a regular file exists (a directory or an empty path is no file).
// The path is taken as it is spelled; callers that must not depend on letter
// case resolve it first (platform/FileSystem.h).
class TFileTools {
public:
    bool DoesFileExist(const std::string& path) const;
};

// Shows the system's messages. The Qt front end installs a presenter with real
// message boxes, the console front end one that prints and reads the terminal
// (TerminalPresenter), and tests a scripted one (ScriptedPresenter).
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

    // Replaces the presenter; returns the previous one. Without a presenter
    // the messages go to stderr and every question is answered "Nein".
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

    // Dispatches pending events until the tick counter shows the time as
    // elapsed; 0 or less returns at once. The counter may wrap during the wait.
    // Defaults: the low 32 bits of a monotonic millisecond clock, no dispatch.
    void WaitWithMessages(std::int32_t milliseconds) const;
    // "major.minor.release.build" of a program file, "-1" when no regular file
    // is at the path, "" when it carries no usable version (tools/FileVersion.h
    // tells where the numbers come from).
    std::string GetFileVersionString(const std::string& path) const;

    void SetTickSource(TickSource source);
    void SetEventPump(EventPump pump);

private:
    TickSource m_ticks;
    EventPump m_pump;
};

// Price arithmetic in 80-bit extended precision (long double on x86-64).
class TCalcTools {
public:
    // RoundCents((rate + 100) / 100 * amount); the rate in percent.
    long double GrossFromNet(long double amount, long double rate) const;
    // RoundCents(amount / ((rate + 100) / 100)): the net price of a gross price.
    long double NetFromGross(long double amount, long double rate) const;
    // To two decimals, halves away from zero, with a bias just above one half.
    long double RoundCents(long double value) const;
};

// Process-wide instances, created on first use and living until the end.
TFileTools& FileTools();
TMsgTools& MsgTools();
TSystemTools& SystemTools();
TCalcTools& CalcTools();

} // namespace zam
