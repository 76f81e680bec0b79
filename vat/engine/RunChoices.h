#pragma once

#include <string>
#include <vector>

namespace zam {

// Which way a run switches the rates: to the new ones, or back to the old.
enum class RunDirection { SwitchOver, SwitchBack };

// What a run converts: everything, or only this workstation's settings files.
enum class RunScope { Full, SettingsOnly };

// Which price of a net/gross pair stays as it is; the other one is recomputed
// with the new rate. The Datanorm catalogue keeps its net list prices in both.
enum class PriceMode { KeepNet, KeepGross };

// One change of rate: the keys of `from` percent are replaced by keys of `to` percent.
struct RateChange {
    long double from = -1.0L;
    long double to = -1.0L;

    bool operator==(const RateChange&) const = default;
};

// The changes of rate a run makes, in order, and which prices stay. Every
// tenant must have a key of the first change's old rate; a later change is
// skipped for a tenant without a key of its old rate.
struct RunRates {
    // The changes of 2020 in `direction`: 19 -> 16 and 7 -> 5, or back.
    RunRates(RunDirection direction = RunDirection::SwitchOver, PriceMode prices = PriceMode::KeepNet);
    // The changes of a switch-over, each reversed for the switch-back.
    RunRates(RunDirection direction, const std::vector<RateChange>& switchOver, PriceMode prices);

    RunDirection direction;
    std::vector<RateChange> changes;
    PriceMode prices;
};

// The new rates joined as the closing notice names them: "16% bzw. 5%".
std::string NewRatesText(const std::vector<RateChange>& changes);
// "Nettopreise beibehalten (Bruttopreise werden neu berechnet)" or its keep-gross counterpart.
std::string PriceModeText(PriceMode prices);
// How the journal records them: "netto" or "brutto", and "19:16 7:5".
std::string PriceModeName(PriceMode prices);
std::string RateChangesName(const std::vector<RateChange>& changes);

} // namespace zam
