#pragma once

#include <cstdint>
#include <string>

namespace zam {

// The German caption under which a converted table is shown ("ARTIKEL.DB" ->
// "Stamm-Artikel"); names are compared exactly, unknown names come back as given.
std::string ProgressCaption(const std::string& tableName);

// A percentage in its shortest decimal form (up to 15 significant digits,
// whole numbers without decimals) with the given decimal separator.
std::string ShortPercentText(long double percent, char decimalSeparator = ',');

// "Mandant 3: Stamm-Artikel mit 19% Mehrwertsteuer werden auf 16% umgestellt"
std::string ProgressText(std::int32_t mandant, const std::string& tableName, long double oldPercent,
                         long double newPercent, char decimalSeparator = ',');

// "Mandant 3: Prüfe Stamm-Artikel", while the check before a run reads the table.
std::string CheckProgressText(std::int32_t mandant, const std::string& tableName);

} // namespace zam
