#include "vat/engine/ProgressCaption.h"

#include <array>
#include <cstdio>
#include <utility>

namespace zam {

std::string ProgressCaption(const std::string& tableName) {
    static const std::array<std::pair<const char*, const char*>, 13> captions{{
        {"ARTIKEL.DB", "Stamm-Artikel"},
        {"ARTPREIS.DB", "Kundenspezifische Artikel-Preise"},
        {"ARTSTAFF.DB", "Artikel-Staffelpreise"},
        {"ARTSTLST.DB", "Artikelstücklisten"},
        {"LEISTUNG.DB", "Leistungen"},
        {"LEISTPOS.DB", "Leistungspositionen"},
        {"WARTVERT.DB", "Wartungsverträge"},
        {"WARTART.DB", "Wartungsartikel"},
        {"WARTLEIST.DB", "Wartungsleistungen"},
        {"STLOHN.DB", "Stammdaten-Löhne"},
        {"STGERAET.DB", "Stammdaten-Geräte"},
        {"STVKOST.DB", "Stammdaten-Versandkosten"},
        {"Artikel.tdbt", "Datanorm-Artikel"},
    }};
    for (const auto& [name, caption] : captions)
        if (tableName == name)
            return caption;
    return tableName;
}

std::string ShortPercentText(long double percent, char decimalSeparator) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.15Lg", percent);
    std::string text = buffer;
    for (char& c : text)
        if (c == '.')
            c = decimalSeparator;
    return text;
}

std::string ProgressText(std::int32_t mandant, const std::string& tableName, long double oldPercent,
                         long double newPercent, char decimalSeparator) {
    return "Mandant " + std::to_string(mandant) + ": " + ProgressCaption(tableName) + " mit " +
           ShortPercentText(oldPercent, decimalSeparator) + "% Mehrwertsteuer werden auf " +
           ShortPercentText(newPercent, decimalSeparator) + "% umgestellt";
}

std::string CheckProgressText(std::int32_t mandant, const std::string& tableName) {
    return "Mandant " + std::to_string(mandant) + ": Prüfe " + ProgressCaption(tableName);
}

} // namespace zam
