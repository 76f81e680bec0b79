#pragma once

#include <CLI/CLI.hpp>

#include <string>
#include <utility>
#include <vector>

namespace zam {

// A command line of long options on CLI11, with German help and German
// one-line errors: each option is a flag or takes one value, and may be given
// once. Declare the options, then Parse.
class CommandLine {
public:
    // usage: the lines after "Aufruf: " (program name included), one form each;
    // footer: the text after the list of options.
    CommandLine(const std::string& program, const std::vector<std::string>& usage,
                const std::string& description, const std::string& footer);

    void Flag(const std::string& name, bool& target, const std::string& help);
    // Rejects an empty value, so an empty target means the option was not given.
    void Value(const std::string& name, std::string& target, const std::string& placeholder,
               const std::string& help);

    // An option that may be given more than once; the values in their order.
    void Values(const std::string& name, std::vector<std::string>& target, const std::string& placeholder,
                const std::string& help);

    struct Result {
        bool help = false; // -h or --help was given; the targets are not filled then
        std::string error; // German, one line; empty when the command line is valid
    };
    // args: the command line without the program name.
    Result Parse(const std::vector<std::string>& args);

    std::string Help() const;

private:
    std::string ErrorOfOptions() const;
    bool Repeatable(const CLI::Option* option) const;

    CLI::App m_app;
    std::vector<std::pair<CLI::Option*, bool*>> m_flags;
    std::vector<CLI::Option*> m_values;
    std::vector<std::pair<CLI::Option*, std::vector<std::string>*>> m_repeated;
};

} // namespace zam
