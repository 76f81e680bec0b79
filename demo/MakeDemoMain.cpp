// make-demo-installation DIR [--tenants N] [--articles N] [--datanorm N] [--seed N] [--hand-set-prices P]
// Creates a demo installation of the product for trying out and testing the tool.

#include "demo/DemoInstallation.h"

#include <charconv>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>

namespace {

const char* const kUsage =
    "Aufruf: make-demo-installation VERZEICHNIS [--tenants N] [--articles N] [--datanorm N] [--seed N]\n"
    "                              [--hand-set-prices P]\n"
    "  --tenants N   Anzahl der Mandanten (1 bis 999, Vorgabe 6)\n"
    "  --articles N  Artikel je Mandant (Vorgabe 200)\n"
    "  --datanorm N  Datanorm-Artikel je Mandant mit Datanorm-Verzeichnis (Vorgabe 1000)\n"
    "  --seed N      Startwert der Zufallsdaten (Vorgabe 1); gleicher Startwert, gleiche Dateien\n"
    "  --hand-set-prices P  P Prozent der Bruttopreise von Artikeln, Kundenpreisen und Leistungen\n"
    "                von Hand auf ,99 gesetzt statt Netto × Steuersatz (Vorgabe 0)\n";

template <typename Number> bool parseNumber(const char* text, Number& out) {
    const char* end = text + std::strlen(text);
    const auto [ptr, ec] = std::from_chars(text, end, out);
    return ec == std::errc() && ptr == end;
}

bool parseArguments(int argc, char** argv, zam::DemoOptions& options) {
    bool haveDirectory = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        const std::string shown = hasValue && arg.starts_with("--") ? arg + " " + argv[i + 1] : arg;
        bool ok = true;
        if (arg == "--tenants" && hasValue)
            ok = parseNumber(argv[++i], options.tenants);
        else if (arg == "--articles" && hasValue)
            ok = parseNumber(argv[++i], options.articles);
        else if (arg == "--datanorm" && hasValue)
            ok = parseNumber(argv[++i], options.datanormArticles);
        else if (arg == "--seed" && hasValue)
            ok = parseNumber(argv[++i], options.seed);
        else if (arg == "--hand-set-prices" && hasValue)
            ok = parseNumber(argv[++i], options.handSetPercent);
        else if (!arg.starts_with("--") && !haveDirectory) {
            options.directory = arg;
            haveDirectory = true;
        } else
            ok = false;
        if (!ok) {
            std::cerr << "Ungültiges Argument: " << shown << '\n';
            return false;
        }
    }
    return haveDirectory;
}

} // namespace

int main(int argc, char** argv) {
    zam::DemoOptions options;
    if (!parseArguments(argc, argv, options)) {
        std::cerr << kUsage;
        return 2;
    }
    try {
        zam::makeDemoInstallation(options);
    } catch (const std::exception& e) {
        std::cerr << "Fehler: " << e.what() << '\n';
        return 1;
    }
    std::cout << "Demo-Installation erstellt in " << options.directory.string() << " (" << options.tenants
              << " Mandanten, je " << options.articles << " Artikel)\n"
              << "Programmverzeichnis: " << (options.directory / "Programm").string() << '\n';
    return 0;
}
