/*
 * Checks the texts shown while tables are converted and the rules for naming settings files.
 * ProgressText builds its sentence from the table caption and the short form of both percentages.
 * UserSettingsFileName returns no name at all for an identifier that could not be a simple part of
 * a file name, so callers have to handle the empty result.
 */
#include "vat/engine/ProgressCaption.h"
#include "vat/engine/SettingsFileNames.h"

#include <gtest/gtest.h>

namespace zam {
namespace {

// The lookup is an exact comparison, and an unknown name is returned as it came, so a table
// without a caption still gives a usable progress text.
TEST(ProgressCaption, namesEachConvertedTableAndPassesOthersThrough) {
    const std::pair<const char*, const char*> cases[] = {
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
        {"artikel.db", "artikel.db"}, // case matters
        {"KUNDEN.DB", "KUNDEN.DB"},
    };
    for (const auto& [table, caption] : cases)
        EXPECT_EQ(ProgressCaption(table), caption);
}

// Whole percentages lose their decimals, so 19 gives "19", while 7.5 gives "7,5". The separator is
// a comma unless another one is passed.
TEST(ProgressText, writesPercentagesInTheirShortestForm) {
    EXPECT_EQ(ProgressText(3, "ARTIKEL.DB", 19, 16),
              "Mandant 3: Stamm-Artikel mit 19% Mehrwertsteuer werden auf 16% umgestellt");
    EXPECT_EQ(ProgressText(12, "STVKOST.DB", 5, 7),
              "Mandant 12: Stammdaten-Versandkosten mit 5% Mehrwertsteuer werden auf 7% umgestellt");
    EXPECT_EQ(ShortPercentText(7.5L), "7,5");
    EXPECT_EQ(ShortPercentText(7.5L, '.'), "7.5");
}

// Separators of both styles, dot names and control characters are refused, so the result cannot
// lead out of the tenant directory. The explicit length of 2 keeps the NUL in the string; built
// from the bare literal it would be just "1" and pass.
TEST(SettingsFileNames, onlyPlainFileNamePartsNameAUserFile) {
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"1", "B1.ini"},
        {"12", "B12.ini"},
        {"Meier", "BMeier.ini"},
        {"", std::nullopt},
        {".", std::nullopt},
        {"..", std::nullopt},
        {"../1", std::nullopt},
        {"..\\1", std::nullopt},
        {"a/b", std::nullopt},
        {"/etc/passwd", std::nullopt},
        {std::string("1\0", 2), std::nullopt},
        {"1\n", std::nullopt},
        {"1\x7f", std::nullopt},
    };
    for (const auto& [identnummer, fileName] : cases)
        EXPECT_EQ(UserSettingsFileName(identnummer), fileName) << identnummer;
    EXPECT_EQ(WorkstationSettingsFileName(12), "Ben12.ini");
}

} // namespace
} // namespace zam
