// Master data conversion: the main tables of one key pair and their detail tables.
#include "vat/engine/TDMMwSt.h"

#include "data/TDMMain.h"
#include "data/TDMTurboDB.h"
#include "platform/datanorm/DatanormStore.h"
#include "platform/table/TableError.h"
#include "tools/BeatingCall.h"
#include "tools/ScopeExit.h"
#include "tools/Text.h"
#include "tools/Tools.h"
#include "vat/journal/RecordEdit.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>

namespace zam {

namespace {

// The net and gross fields of a table, looked up when the first record is
// converted so that a missing field fails exactly where a record needs it.
struct PriceFields {
    std::vector<TField*> net;
    std::vector<TField*> gross;
};

PriceFields FindPriceFields(TTable& table, const FieldNames& netNames, const FieldNames& grossNames) {
    PriceFields fields;
    for (std::size_t i = 0; i < netNames.size(); ++i) {
        fields.net.push_back(&table.FieldByName(netNames[i]));
        fields.gross.push_back(&table.FieldByName(grossNames[i]));
    }
    return fields;
}

// An empty net price means there is no such price: its gross price stays as
// it is. Keeping the gross prices, a net price is recomputed from its gross
// price; one without a gross price gets it from the net price as before.
void RecomputePrices(TDMMwSt& engine, const PriceFields& prices, long double percent, PriceMode mode) {
    for (std::size_t i = 0; i < prices.net.size(); ++i) {
        TField& net = *prices.net[i];
        TField& gross = *prices.gross[i];
        if (net.IsNull())
            continue;
        if (mode == PriceMode::KeepGross && !gross.IsNull())
            engine.SetNetPrice(net, gross.AsFloat(), percent);
        else
            engine.SetGrossPrice(gross, net.AsFloat(), percent);
    }
}

// The prices a conversion may change: the gross prices, and keeping them, the net prices too.
std::vector<TField*> ChangedPrices(const PriceFields& prices, PriceMode mode) {
    std::vector<TField*> fields = prices.gross;
    if (mode == PriceMode::KeepGross)
        fields.insert(fields.end(), prices.net.begin(), prices.net.end());
    return fields;
}

// The fields a conversion of a main record may change.
std::vector<TField*> ChangedFields(TField* key, TField* percent, const std::vector<TField*>& prices) {
    std::vector<TField*> fields{key};
    if (percent)
        fields.push_back(percent);
    fields.insert(fields.end(), prices.begin(), prices.end());
    return fields;
}

// The fields of a main table's matched records, looked up at the first one.
struct MatchedFields {
    PriceFields prices;
    TField* percent;              // none: the table keeps no percentage
    TField* identnummer;          // the details' link; none without details
    std::vector<TField*> changed; // what a conversion may change
};

MatchedFields FindMatchedFields(TTable& table, TField& key, const std::string& percentField,
                                PriceFields prices, PriceMode mode, bool hasDetails) {
    TField* percent = percentField.empty() ? nullptr : &table.FieldByName(percentField);
    TField* identnummer = hasDetails ? &table.FieldByName("Identnummer") : nullptr;
    std::vector<TField*> changed = ChangedFields(&key, percent, ChangedPrices(prices, mode));
    return {std::move(prices), percent, identnummer, std::move(changed)};
}

} // namespace

struct TDMMwSt::DetailPass {
    TTable& table;
    const FieldNames& net;
    const FieldNames& gross;
};

std::vector<TDMMwSt::DetailPass> TDMMwSt::DetailPassesOf(const TTable& table) {
    std::vector<DetailPass> passes;
    for (const ConvertedTable* detail : ConvertedTablesOf(TableRole::Detail))
        if (equalsNoCase(detail->owner, table.TableName))
            passes.push_back({Table(*detail), detail->netFields, detail->grossFields});
    return passes;
}

std::vector<TTable*> TDMMwSt::DetailTablesOf(const TTable& table) {
    std::vector<TTable*> tables;
    for (const DetailPass& pass : DetailPassesOf(table))
        tables.push_back(&pass.table);
    return tables;
}

void TDMMwSt::ConvertMasterData(std::int32_t mandant, std::int32_t oldKey, std::int32_t newKey,
                                long double oldPercent, long double newPercent) {
    try {
        ConvertSettings(oldKey, newKey, mandant, newPercent, SettingsScope::TenantAndUsers);
        for (const ConvertedTable* main : ConvertedTablesOf(TableRole::Main))
            if (ToConvert(*main))
                ConvertTable(Table(*main), oldKey, newKey, oldPercent, newPercent, main->keyField,
                             main->percentField, main->netFields, main->grossFields);
    } catch (const std::exception&) {
        ++m_reportedErrors;
        MsgTools().ShowError("Fehler bei Umwandlung von Mandant " + std::to_string(mandant));
    }
}

// A table an installation may lack is converted where it has it.
bool TDMMwSt::ToConvert(const ConvertedTable& table) {
    if (table.store == TableStore::Datanorm)
        return DatanormStoreToConvert();
    return !table.mayBeAbsent || Table(table).Exists();
}

// A store file below the tenant's directory is converted whether or not it
// opens: one that does not is that tenant's error, never silently skipped.
bool TDMMwSt::DatanormStoreToConvert() const {
    const auto file = TDMTurboDB::DatanormStoreFileOf(m_main.GetMandantDir());
    if (!file)
        return false;
    const auto bound = m_turboDB.DatanormStoreFile();
    std::error_code ec;
    if (!bound || !std::filesystem::equivalent(*bound, *file, ec))
        throw TableError(kDatanormFileName, "Die Datanorm-Datenbank des Mandanten ist nicht verbunden");
    return true;
}

void TDMMwSt::ConvertTable(TTable& table, std::int32_t oldKey, std::int32_t newKey, long double oldPercent,
                           long double newPercent, const std::string& keyField,
                           const std::string& percentField, const FieldNames& netFields,
                           const FieldNames& grossFields) {
    ReportTableStart();
    const std::vector<DetailPass> details = DetailPassesOf(table);
    // The wholesaler's net list prices stay.
    const ConvertedTable* converted = FindConvertedTable(table.TableName);
    const PriceMode mode =
        converted && converted->store == TableStore::Datanorm ? PriceMode::KeepNet : PriceModeOfRun;
    const auto closeTables = [&] {
        table.Close();
        for (const DetailPass& detail : details)
            detail.table.Close();
    };
    // Closing drops the unposted edit of a record that failed half way.
    ScopeExit close(closeTables);
    int total = 0; // until the table is open
    int current = 0;
    // While the tables open and close (reading a big table, syncing it), and
    // during long work of the Datanorm store (loading its keys, a long query,
    // a commit), the last progress is repeated.
    const auto repeatProgress = [&] {
        if (OnProgress)
            OnProgress(total, current, m_main.CurrentMandant, table.TableName, oldPercent, newPercent);
    };
    const StoreHeartbeat heartbeat(repeatProgress, HeartbeatInterval);
    CallBeating([&] { table.Open(); }, repeatProgress, HeartbeatInterval);
    total = table.RecordCount();
    TField* key = nullptr;
    std::optional<MatchedFields> matched;
    table.First();
    while (!table.Eof()) {
        if (!key)
            key = &table.FieldByName(keyField);
        if (key->AsInteger() == oldKey) {
            if (!matched)
                matched =
                    FindMatchedFields(table, *key, percentField,
                                      FindPriceFields(table, netFields, grossFields), mode, !details.empty());
            // Details first: recomputing them again is harmless, so until the
            // owner's post below its old key marks the work as unfinished, and
            // a run that was killed in between is completed by the next one.
            if (!details.empty()) {
                // As stored: a number goes into the details' key without a detour through text.
                const Value identnummer = matched->identnummer->AsValue();
                for (const DetailPass& detail : details)
                    ConvertDetailTable(detail.table, identnummer, newPercent, detail.net, detail.gross);
            }
            // All changed fields in one post, which the table layer writes as one record.
            table.Edit();
            RecordEdit edit(table, matched->changed);
            key->SetAsInteger(newKey);
            if (matched->percent)
                matched->percent->SetAsFloat(static_cast<double>(newPercent));
            RecomputePrices(*this, matched->prices, newPercent, mode);
            PostReported(table, edit, RecordRole::Matched, matched->prices.gross, matched->prices.net);
        }
        table.Next();
        ++current;
        if (OnProgress)
            OnProgress(total, current, m_main.CurrentMandant, table.TableName, oldPercent, newPercent);
    }
    SyncJournal();
    // Here as well as in the clean-up: a table whose writes cannot be made
    // durable must fail the pass, and the clean-up drops such errors.
    CallBeating(closeTables, repeatProgress, HeartbeatInterval);
}

void TDMMwSt::ConvertDetailTable(TTable& detail, const Value& identnummer, long double newPercent,
                                 const FieldNames& netFields, const FieldNames& grossFields) {
    detail.Open();
    detail.CancelRange();
    // A range on the primary index: a binary search, not a scan of the table.
    detail.SetRange({identnummer}, {identnummer});
    if (detail.IsEmpty())
        return;
    const PriceFields prices = FindPriceFields(detail, netFields, grossFields);
    const std::vector<TField*> changed = ChangedPrices(prices, PriceModeOfRun);
    for (detail.First(); !detail.Eof(); detail.Next()) {
        detail.Edit();
        RecordEdit edit(detail, changed);
        RecomputePrices(*this, prices, newPercent, PriceModeOfRun);
        PostReported(detail, edit, RecordRole::Recomputed, prices.gross, prices.net);
    }
}

void TDMMwSt::SetGrossPrice(TField& gross, double net, long double percent) {
    const TCalcTools& calc = CalcTools();
    gross.SetAsFloat(static_cast<double>(calc.RoundCents(calc.GrossFromNet(net, percent))));
}

void TDMMwSt::SetNetPrice(TField& net, double gross, long double percent) {
    net.SetAsFloat(static_cast<double>(CalcTools().NetFromGross(gross, percent)));
}

} // namespace zam
