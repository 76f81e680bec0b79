/*
 * Holds the one catalogue of tables a run works on, and the lookups over it. The catalogue is
 * built on first use and stays unchanged afterwards, so the pointers and references the lookups
 * return stay valid until the program ends. TDMMwSt creates one table object per entry in
 * catalogue order and finds it again from the entry's offset in this vector, so callers must pass
 * on the catalogue's own entries and not copies. The field lists are copied into the entries when
 * the catalogue is built.
 */
#include "vat/engine/ConvertedTables.h"

#include "tools/Text.h"

namespace zam {

namespace {

// Net and gross lists pair up by position, so both need the same length and order: index 5 pairs
// "VKErsatzteil Netto" with "VKErsatzteil Brutto". A name inserted in one list alone shifts the
// pairs after it.
const FieldNames ArticleNet{"VKPreis1 Netto",    "VKPreis2 Netto",     "VKPreis3 Netto", "VKPreis4 Netto",
                            "VKPreis5 Netto",    "VKErsatzteil Netto", "Betrag1 Netto",  "Betrag2 Netto",
                            "Sonderpreis Netto", "StL VK Netto"};
const FieldNames ArticleGross{
    "VKPreis1 Brutto",     "VKPreis2 Brutto", "VKPreis3 Brutto", "VKPreis4 Brutto",    "VKPreis5 Brutto",
    "VKErsatzteil Brutto", "Betrag1 Brutto",  "Betrag2 Brutto",  "Sonderpreis Brutto", "StL VK Brutto"};
const FieldNames ServiceNet{"VKPreis1 Netto", "VKPreis2 Netto", "VKPreis3 Netto",
                            "VKPreis4 Netto", "VKPreis5 Netto", "Pos VK Netto"};
const FieldNames ServiceGross{"VKPreis1 Brutto", "VKPreis2 Brutto", "VKPreis3 Brutto",
                              "VKPreis4 Brutto", "VKPreis5 Brutto", "Pos VK Brutto"};

// Counts from 1 to 10 without padding: "StdLohnVKNetto" gives "StdLohnVKNetto1" up to
// "StdLohnVKNetto10".
FieldNames Numbered(const std::string& prefix) {
    FieldNames names;
    for (int i = 1; i <= 10; ++i)
        names.push_back(prefix + std::to_string(i));
    return names;
}

// Takes `rest` by value, so the insertion changes only this function's own list.
FieldNames WithLeading(const char* first, FieldNames rest) {
    rest.insert(rest.begin(), first);
    return rest;
}

// Eleven pairs: the leading price, then the ten numbered ones. These lists are filled during
// static initialisation, so ConvertedTables must not be called from another file's static
// initialiser, which may run earlier.
const FieldNames WageNet = WithLeading("VKPreis Netto", Numbered("StdLohnVKNetto"));
const FieldNames WageGross = WithLeading("VKPreis Brutto", Numbered("StdLohnVKBrutto"));
const FieldNames SingleNet{"VKPreis Netto"};
const FieldNames SingleGross{"VKPreis Brutto"};
const FieldNames StaffelNet{"Staffelpreis Netto"};
const FieldNames StaffelGross{"Staffelpreis Brutto"};
const FieldNames PositionNet{"VK-Preis Netto", "Summe VK-Netto"};
const FieldNames PositionGross{"VK-Preis Brutto", "Summe VK-Brutto"};

constexpr const char* SalesKey = "Mehrwertsteuer";
constexpr const char* MaintenanceKey = "MwStSchluessel";

} // namespace

FileUse ConvertedTable::Use() const {
    switch (role) {
    case TableRole::TaxKeys:
        return FileUse::Append;
    case TableRole::Users:
        return FileUse::Read;
    // Main, detail and settings tables land here; a role added later would too, unless it gets its
    // own case.
    default:
        return FileUse::Update;
    }
}

// True for the tax keys as well, since a run may append a missing key there.
bool ConvertedTable::ChangedByRun() const {
    return role != TableRole::Users;
}

const std::vector<ConvertedTable>& ConvertedTables() {
    using enum TableRole;
    // The entry order is also the index into TDMMwSt's table objects. An `owner` must repeat its
    // main table's fileName, and the designated initialisers must follow the member order of
    // ConvertedTable. The percentage field is spelled "MWStProzent" in some tables and
    // "MWSt-Prozent" in others, so the two names cannot be merged into one constant.
    static const std::vector<ConvertedTable> tables{
        {.fileName = "STSTEUER.DB", .componentName = "TableSteuer", .role = TaxKeys},
        {.fileName = "ARTIKEL.DB",
         .componentName = "TableArtikel",
         .role = Main,
         .caption = "Stamm-Artikel",
         .keyField = SalesKey,
         .netFields = ArticleNet,
         .grossFields = ArticleGross},
        {.fileName = "ARTPREIS.DB",
         .componentName = "TableArtPreis",
         .role = Detail,
         .caption = "Kundenspezifische Artikel-Preise",
         .netFields = SingleNet,
         .grossFields = SingleGross,
         .owner = "ARTIKEL.DB"},
        {.fileName = "ARTSTAFF.DB",
         .componentName = "TableArtStaff",
         .role = Detail,
         .caption = "Artikel-Staffelpreise",
         .netFields = StaffelNet,
         .grossFields = StaffelGross,
         .owner = "ARTIKEL.DB"},
        {.fileName = "ARTSTLST.DB",
         .componentName = "TableArtStLst",
         .role = Detail,
         .caption = "Artikelstücklisten",
         .netFields = PositionNet,
         .grossFields = PositionGross,
         .owner = "ARTIKEL.DB"},
        {.fileName = "LEISTUNG.DB",
         .componentName = "TableLeistung",
         .role = Main,
         .caption = "Leistungen",
         .keyField = SalesKey,
         .netFields = ServiceNet,
         .grossFields = ServiceGross},
        {.fileName = "LEISTPOS.DB",
         .componentName = "TableLeistPos",
         .role = Detail,
         .caption = "Leistungspositionen",
         .netFields = PositionNet,
         .grossFields = PositionGross,
         .owner = "LEISTUNG.DB"},
        {.fileName = "STLOHN.DB",
         .componentName = "TableStLohn",
         .role = Main,
         .caption = "Stammdaten-Löhne",
         .keyField = SalesKey,
         .netFields = WageNet,
         .grossFields = WageGross},
        {.fileName = "STVKOST.DB",
         .componentName = "TableStVKost",
         .role = Main,
         .caption = "Stammdaten-Versandkosten",
         .keyField = SalesKey,
         .netFields = SingleNet,
         .grossFields = SingleGross},
        {.fileName = "STGERAET.DB",
         .componentName = "TableStGeraet",
         .role = Main,
         .caption = "Stammdaten-Geräte",
         .keyField = SalesKey,
         .netFields = SingleNet,
         .grossFields = SingleGross},
        {.fileName = "WARTART.DB",
         .componentName = "TableWartArt",
         .role = Main,
         .caption = "Wartungsartikel",
         .keyField = MaintenanceKey,
         .percentField = "MWStProzent"},
        {.fileName = "WARTLEIST.DB",
         .componentName = "TableWartLeist",
         .role = Main,
         .caption = "Wartungsleistungen",
         .keyField = MaintenanceKey,
         .percentField = "MWStProzent",
         .mayBeAbsent = true},
        {.fileName = "WARTVERT.DB",
         .componentName = "TableWartVert",
         .role = Main,
         .caption = "Wartungsverträge",
         .keyField = MaintenanceKey,
         .percentField = "MWSt-Prozent"},
        {.fileName = "Artikel.tdbt",
         .componentName = "TableDatanorm",
         .role = Main,
         .caption = "Datanorm-Artikel",
         .keyField = SalesKey,
         .netFields = ArticleNet,
         .grossFields = ArticleGross,
         .store = TableStore::Datanorm},
        {.fileName = "WARTVAR.DB",
         .componentName = "TableWartVar",
         .role = Settings,
         .keyField = MaintenanceKey,
         .percentField = "MWSt-Prozent"},
        {.fileName = "VARNVAR.DB",
         .componentName = "TableVarnVar",
         .role = Settings,
         .keyField = "Kre Steuerschlüssel"},
        {.fileName = "ADRESSEN.DB", .componentName = "TableAdressen", .role = Users},
    };
    return tables;
}

std::vector<const ConvertedTable*> ConvertedTablesOf(TableRole role) {
    std::vector<const ConvertedTable*> tables;
    // The loop variable must stay a reference: with a copy, the stored addresses would point to a
    // variable that is gone after its iteration.
    for (const ConvertedTable& table : ConvertedTables())
        if (table.role == role)
            tables.push_back(&table);
    return tables;
}

const ConvertedTable& ConvertedTableOf(TableRole role) {
    // Takes the first match, so a role with several tables yields just one of them: Main would
    // give ARTIKEL.DB. A role without a table would make front() undefined. The temporary vector
    // dies here, but the entry it points to lives on in the catalogue.
    return *ConvertedTablesOf(role).front();
}

const ConvertedTable* FindConvertedTable(const std::string& fileName) {
    // Letter case is ignored here, whereas ProgressCaption compares file names exactly.
    for (const ConvertedTable& table : ConvertedTables())
        if (equalsNoCase(table.fileName, fileName))
            return &table;
    return nullptr;
}

} // namespace zam
