#include "console/CommandLine.h"

#include <algorithm>
#include <memory>

namespace zam {

namespace {

// CLI11's help layout with the usage forms first and in German.
class GermanHelpFormatter : public CLI::Formatter {
public:
    explicit GermanHelpFormatter(std::vector<std::string> usage)
        : m_usage(std::move(usage)) {}

    std::string make_usage(const CLI::App*, std::string) const override {
        std::string text;
        for (const std::string& form : m_usage)
            text += (text.empty() ? "Aufruf: " : "        ") + form + "\n";
        return text;
    }

    std::string make_help(const CLI::App* app, std::string name, CLI::AppFormatMode mode) const override {
        return make_usage(app, name) + "\n" + make_description(app) + make_groups(app, mode) + "\n" +
               make_footer(app);
    }

private:
    std::vector<std::string> m_usage;
};

} // namespace

CommandLine::CommandLine(const std::string& program, const std::vector<std::string>& usage,
                         const std::string& description, const std::string& footer)
    : m_app(description, program) {
    m_app.formatter(std::make_shared<GermanHelpFormatter>(usage));
    m_app.footer(footer);
    // Unknown arguments are collected, not thrown, so that they are named in German;
    // a repeated option is kept and refused after parsing for the same reason.
    m_app.allow_extras();
    m_app.option_defaults()->group("Angaben")->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    m_app.set_help_flag("-h,--help", "zeigt diese Hilfe an");
}

void CommandLine::Flag(const std::string& name, bool& target, const std::string& help) {
    // Bound after parsing: CLI11 would take "--yes=nein" as a value to convert.
    m_flags.emplace_back(m_app.add_flag(name)->description(help), &target);
}

void CommandLine::Value(const std::string& name, std::string& target, const std::string& placeholder,
                        const std::string& help) {
    // A missing value is counted, not thrown, so that the error names the option.
    m_values.push_back(m_app.add_option(name, target, help)->type_name(placeholder)->expected(0, 1));
}

void CommandLine::Values(const std::string& name, std::vector<std::string>& target,
                         const std::string& placeholder, const std::string& help) {
    // Filled after parsing, so that an empty value is refused with the option's name.
    CLI::Option* option = m_app.add_option(name, help)->type_name(placeholder)->expected(0, 1);
    option->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    m_repeated.emplace_back(option, &target);
}

CommandLine::Result CommandLine::Parse(const std::vector<std::string>& args) {
    std::vector<std::string> reversed(args.rbegin(), args.rend()); // CLI11 takes them last first
    try {
        m_app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        return {true, {}};
    } catch (const CLI::ParseError&) {
        // The declarations above leave CLI11 nothing to throw but help; its
        // English messages must not reach the user all the same.
        return {false, "Der Aufruf ist ungültig."};
    }
    if (const std::vector<std::string> extras = m_app.remaining(); !extras.empty())
        return {false, "Unbekannte Angabe: " + extras.front()};
    if (std::string error = ErrorOfOptions(); !error.empty())
        return {false, error};
    for (const auto& [option, target] : m_flags)
        *target = option->count() > 0;
    for (const auto& [option, target] : m_repeated)
        *target = option->results();
    return {};
}

std::string CommandLine::ErrorOfOptions() const {
    for (const CLI::Option* option : m_app.get_options())
        if (option->count() > 1 && !Repeatable(option))
            return "Die Angabe " + option->get_name() + " ist doppelt angegeben.";
    // A flag's own value is "true"; anything else came as "--flag=value".
    for (const auto& [flag, target] : m_flags)
        if (flag->count() == 1 && flag->results().front() != "true")
            return "Die Angabe " + flag->get_name() + " hat keinen Wert.";
    for (const CLI::Option* value : m_values)
        if (value->count() == 1 && (value->results().empty() || value->results().front().empty()))
            return "Die Angabe " + value->get_name() + " braucht einen Wert.";
    for (const auto& [option, target] : m_repeated) {
        const std::vector<std::string>& results = option->results();
        if (results.size() != option->count() ||
            std::any_of(results.begin(), results.end(), [](const std::string& r) { return r.empty(); }))
            return "Die Angabe " + option->get_name() + " braucht einen Wert.";
    }
    return {};
}

bool CommandLine::Repeatable(const CLI::Option* option) const {
    return std::any_of(m_repeated.begin(), m_repeated.end(),
                       [option](const auto& repeated) { return repeated.first == option; });
}

std::string CommandLine::Help() const {
    return m_app.help();
}

} // namespace zam
