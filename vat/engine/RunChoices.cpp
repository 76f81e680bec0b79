/*
 * Turns the chosen direction and price mode into the list of rate changes a run applies, and words
 * these choices for messages and the journal.
 */
#include "vat/engine/RunChoices.h"

#include "vat/engine/ProgressCaption.h"

namespace zam {

namespace {

const std::vector<RateChange>& SwitchOver2020() {
    static const std::vector<RateChange> changes{{19.0L, 16.0L}, {7.0L, 5.0L}};
    return changes;
}

} // namespace

RunRates::RunRates(RunDirection direction, PriceMode prices)
    : RunRates(direction, SwitchOver2020(), prices) {
}

RunRates::RunRates(RunDirection direction, const std::vector<RateChange>& switchOver, PriceMode prices)
    : direction(direction)
    , changes(switchOver)
    , prices(prices) {
    // For the switch-back 19 -> 16 becomes 16 -> 19, while the order of the changes stays. The
    // braces build a complete new value before the assignment, so neither rate is lost in the
    // swap.
    if (direction == RunDirection::SwitchBack)
        for (RateChange& change : changes)
            change = {change.to, change.from};
}

std::string NewRatesText(const std::vector<RateChange>& changes) {
    std::string text;
    for (std::size_t i = 0; i < changes.size(); ++i) {
        // The last of several rates is joined by "bzw.", earlier ones by commas: 16, 5 and 3 give
        // "16%, 5% bzw. 3%", and a single rate gets no separator.
        const char* separator = i == 0 ? "" : (i + 1 == changes.size() ? " bzw. " : ", ");
        text += separator + ShortPercentText(changes[i].to) + "%";
    }
    return text;
}

std::string PriceModeText(PriceMode prices) {
    return prices == PriceMode::KeepGross
               ? "Bruttopreise beibehalten (Nettopreise werden neu berechnet; die Datanorm-Artikel "
                 "behalten ihre Nettopreise)"
               : "Nettopreise beibehalten (Bruttopreise werden neu berechnet)";
}

std::string PriceModeName(PriceMode prices) {
    return prices == PriceMode::KeepGross ? "brutto" : "netto";
}

std::string RateChangesName(const std::vector<RateChange>& changes) {
    std::string text;
    for (const RateChange& change : changes)
        text += (text.empty() ? "" : " ") + ShortPercentText(change.from) + ":" + ShortPercentText(change.to);
    return text;
}

} // namespace zam
