#pragma once

#include "vat/engine/RunChoices.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace zam {

class TDMMain;
class TDMMwSt;
class TTable;

// The steps of a run that every front end takes in this order: the questions,
// the password query hint, the run, the closing texts. Their texts go through
// MsgTools(); the front end presents them and does what lies between.
class RunFlow {
public:
    // Makes the backup offered after a "Nein" to the backup question; true
    // when it was made.
    using BackupOffer = std::function<bool()>;

    RunFlow(TDMMwSt& engine, const RunRates& rates, RunScope scope);

    // False, after saying why, while another run holds the lock or a restore
    // did not finish: nothing may start then, so nothing need be asked.
    bool MayStart() const;
    // The questions before a run; false when one is answered "Nein". The
    // backup question of a full run names the price mode. After a
    // "Nein" to the backup question a given offer is made; when the user
    // takes it and the backup is made, the questions go on.
    bool Ask(bool workstation, const BackupOffer& offer = {}) const;
    // Copies everything a run over `mandanten` may change into a new folder
    // under `dir` and verifies the copy. False, after saying why, when a live
    // run holds the lock or the backup fails; the run must not start then.
    bool Backup(const TDMMain& main, const std::filesystem::path& dir,
                const std::vector<std::int32_t>& mandanten) const;
    // The hint of a full run when a selected tenant has no password query.
    // Every selected tenant is looked up in the tenant table, which moves it.
    void HintPasswordQuery(TTable& stMand, const std::vector<std::int32_t>& mandanten) const;
    // The check a run makes before its first write; the problems found.
    std::vector<std::string> Check(const std::vector<std::int32_t>& mandanten) const;
    bool Execute(const std::vector<std::int32_t>& mandanten) const;
    // The closing texts: what the run changed per tenant and its journal; after
    // a refused or cancelled run "Umstellung abgebrochen.", with what was
    // changed before a cancel.
    void ShowClosingMessages(bool result) const;

    // The backup question of this run, and the head of its completion notice.
    std::string BackupQuestion() const;
    std::string FinishedText() const;

private:
    // The paragraph that names the price mode of a full run.
    std::string PriceModeLine() const;

    TDMMwSt& m_engine;
    RunRates m_rates;
    RunScope m_scope;
};

} // namespace zam
