/*
 * Builds the German progress lines from a tenant number, a table's caption in the ConvertedTables
 * catalogue and the shortened percentages.
 */
#include "vat/engine/ProgressCaption.h"

#include "vat/engine/ConvertedTables.h"

#include <cstdio>

namespace zam {

std::string ProgressCaption(const std::string& tableName) {
    // An entry without a caption, such as STSTEUER.DB, falls through and is shown by its file
    // name.
    for (const ConvertedTable& table : ConvertedTables())
        if (table.fileName == tableName && !table.caption.empty())
            return table.caption;
    return tableName;
}

std::string ShortPercentText(long double percent, char decimalSeparator) {
    char buffer[64];
    // %Lg drops trailing zeros, so 19.0 gives "19" and 7.5 gives "7.5" before the separator is
    // replaced. Fifteen digits keep binary rounding noise out of the text.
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
