#include "tools/Tools.h"

#include "tools/FileVersion.h"
#include "tools/Text.h"

#include <chrono>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <system_error>

namespace zam {

namespace {

// Used until a front end installs its own presenter: the message goes to
// stderr, and a question is answered "Nein", the answer that never starts work
// nobody confirmed.
class StderrPresenter : public MessagePresenter {
public:
    void showError(const std::string& text) override { std::cerr << "Fehler: " << text << '\n'; }
    void showInfo(const std::string& text) override { std::cerr << "Informationen: " << text << '\n'; }
    bool askYesNo(const std::string& text) override {
        std::cerr << "Bestätigung: " << text << "\n-> Nein\n";
        return false;
    }
    void showPlain(const std::string& caption, const std::string& text) override {
        std::cerr << caption << ": " << text << '\n';
    }
};

std::uint32_t steadyMilliseconds() {
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    return static_cast<std::uint32_t>(ms); // keeps the low 32 bits, wrapping like the system counter
}

} // namespace

bool TFileTools::DoesFileExist(const std::string& path) const {
    if (path.empty())
        return false;
    std::error_code ec;
    return std::filesystem::is_regular_file(utf8Path(path), ec);
}

void TMsgTools::ShowError(const std::string& text) const {
    Presenter().showError(text);
}
void TMsgTools::ShowInfo(const std::string& text) const {
    Presenter().showInfo(text);
}
bool TMsgTools::AskYesNo(const std::string& text) const {
    return Presenter().askYesNo(text);
}

void TMsgTools::ShowPlain(const std::string& caption, const std::string& text) const {
    Presenter().showPlain(caption, text);
}

std::shared_ptr<MessagePresenter> TMsgTools::SetPresenter(std::shared_ptr<MessagePresenter> presenter) {
    auto previous = std::move(m_presenter);
    m_presenter = std::move(presenter);
    return previous;
}

MessagePresenter& TMsgTools::Presenter() const {
    static StderrPresenter fallback;
    return m_presenter ? *m_presenter : static_cast<MessagePresenter&>(fallback);
}

void TSystemTools::WaitWithMessages(std::int32_t milliseconds) const {
    const auto ticks = [this] { return m_ticks ? m_ticks() : steadyMilliseconds(); };
    const std::uint32_t start = ticks();
    const auto elapsed = [&] {
        return static_cast<std::int64_t>(static_cast<std::uint32_t>(ticks() - start));
    };
    while (elapsed() < static_cast<std::int64_t>(milliseconds)) {
        if (m_pump)
            m_pump();
    }
}

std::string TSystemTools::GetFileVersionString(const std::string& path) const {
    if (!FileTools().DoesFileExist(path))
        return "-1";
    const auto version = readFileVersion(utf8Path(path));
    return version ? formatFileVersion(*version) : std::string();
}

void TSystemTools::SetTickSource(TickSource source) {
    m_ticks = std::move(source);
}
void TSystemTools::SetEventPump(EventPump pump) {
    m_pump = std::move(pump);
}

long double TCalcTools::GrossFromNet(long double amount, long double rate) const {
    return RoundCents((rate + 100.0L) / 100.0L * amount);
}

long double TCalcTools::NetFromGross(long double amount, long double rate) const {
    return RoundCents(amount / ((rate + 100.0L) / 100.0L));
}

long double TCalcTools::RoundCents(long double value) const {
    // Slightly above one half, so that amounts stored just below a half cent
    // (1.005 is 1.00499999... in binary) still round up.
    constexpr long double bias = 0.5000001L;
    if (value >= 0.0L)
        return std::trunc(value * 100.0L + bias) / 100.0L;
    return -(std::trunc(-value * 100.0L + bias) / 100.0L);
}

TFileTools& FileTools() {
    static TFileTools instance;
    return instance;
}

TMsgTools& MsgTools() {
    static TMsgTools instance;
    return instance;
}

TSystemTools& SystemTools() {
    static TSystemTools instance;
    return instance;
}

TCalcTools& CalcTools() {
    static TCalcTools instance;
    return instance;
}

} // namespace zam
