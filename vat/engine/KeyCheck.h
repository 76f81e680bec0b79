#pragma once

#include <cstdint>
#include <string>

namespace zam {

class TTable;

// The key dialog's OK check of one key: it passes when the tax key table holds
// the key number with exactly the expected percentage.
enum class KeyCheck { Passed, NotFound, WrongPercent };

KeyCheck CheckKey(TTable& taxKeys, std::int32_t key, long double percent);

// A percentage as the key dialog shows it on a German system: "19,00".
std::string PercentText(long double percent);

// "Dem Steuerschlüssel 2 sind keine 19,00% zugewiesen", with the percent text given.
std::string WrongPercentMessage(std::int32_t key, const std::string& percentText);

} // namespace zam
