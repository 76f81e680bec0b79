#include "demo/DemoSchemas.h"

#include "platform/paradox/IndexCatalog.h"

#include <initializer_list>
#include <stdexcept>

namespace zam {

namespace {

FieldDef alpha(std::string name, int size) {
    return {std::move(name), FieldType::Alpha, size};
}
FieldDef integer(std::string name) {
    return {std::move(name), FieldType::Long, 4};
}
FieldDef number(std::string name) {
    return {std::move(name), FieldType::Number, 8};
}
FieldDef logical(std::string name) {
    return {std::move(name), FieldType::Logical, 1};
}

void addPair(std::vector<FieldDef>& fields, const std::string& prefix, const char* separator = " ") {
    fields.push_back(number(prefix + separator + "Netto"));
    fields.push_back(number(prefix + separator + "Brutto"));
}

DemoTableLayout layout(const std::string& file, std::vector<FieldDef> fields, int keyFields) {
    TableSchema schema;
    schema.fields = std::move(fields);
    schema.keyFieldCount = keyFields;
    schema.secondaryIndexes = catalogIndexesFor(file, schema);
    return {file, std::move(schema)};
}

// Positions of a bill of material or of a service.
std::vector<FieldDef> positionFields() {
    return {integer("Identnummer"),   integer("Position"),       number("Menge"),
            number("VK-Preis Netto"), number("VK-Preis Brutto"), number("Summe VK-Netto"),
            number("Summe VK-Brutto")};
}

std::vector<FieldDef> articleFields() {
    std::vector<FieldDef> fields = {integer("Identnummer"), alpha("Artikelnummer", 30),
                                    alpha("Bezeichnung", 80), integer("Mehrwertsteuer"), number("EKPreis")};
    for (const char* price : {"VKPreis1", "VKPreis2", "VKPreis3", "VKPreis4", "VKPreis5", "VKErsatzteil",
                              "Betrag1", "Betrag2", "Sonderpreis", "StL VK"})
        addPair(fields, price);
    return fields;
}

std::vector<FieldDef> serviceFields() {
    std::vector<FieldDef> fields = {integer("Identnummer"), alpha("Bezeichnung", 80),
                                    integer("Mehrwertsteuer")};
    for (int i = 1; i <= 5; ++i)
        addPair(fields, "VKPreis" + std::to_string(i));
    addPair(fields, "Pos VK");
    return fields;
}

std::vector<FieldDef> wageFields() {
    std::vector<FieldDef> fields = {integer("Lohn-Nr"), alpha("Bezeichnung", 40), integer("Mehrwertsteuer")};
    addPair(fields, "VKPreis");
    for (const char* kind : {"StdLohnVKNetto", "StdLohnVKBrutto"})
        for (int i = 1; i <= 10; ++i)
            fields.push_back(number(kind + std::to_string(i)));
    return fields;
}

std::vector<FieldDef> pricedItemFields() {
    std::vector<FieldDef> fields = {integer("Nummer"), alpha("Bezeichnung", 40), integer("Mehrwertsteuer")};
    addPair(fields, "VKPreis");
    return fields;
}

std::vector<DemoTableLayout> makeTenantLayouts() {
    return {
        layout("STSTEUER.DB",
               {integer("Schlüssel"), number("Prozent"), alpha("Bezeichnung", 40), integer("Erlöskonto"),
                integer("Steuerkonto")},
               1),
        layout("ARTIKEL.DB", articleFields(), 1),
        layout(
            "ARTPREIS.DB",
            {integer("Identnummer"), integer("Kunden-Nr"), number("VKPreis Netto"), number("VKPreis Brutto")},
            2),
        layout("ARTSTAFF.DB",
               {integer("Identnummer"), integer("Staffel"), number("Ab Menge"), number("Staffelpreis Netto"),
                number("Staffelpreis Brutto")},
               2),
        layout("ARTSTLST.DB", positionFields(), 2),
        layout("LEISTUNG.DB", serviceFields(), 1),
        layout("LEISTPOS.DB", positionFields(), 2),
        layout("STLOHN.DB", wageFields(), 1),
        layout("STVKOST.DB", pricedItemFields(), 1),
        layout("STGERAET.DB", pricedItemFields(), 1),
        layout("WARTART.DB",
               {integer("Identnummer"), alpha("Bezeichnung", 80), integer("MwStSchluessel"),
                number("MWStProzent")},
               1),
        layout("WARTLEIST.DB",
               {integer("Identnummer"), alpha("Bezeichnung", 80), integer("MwStSchluessel"),
                number("MWStProzent")},
               1),
        layout(
            "WARTVERT.DB",
            {integer("Vertrags-Nr"), integer("Kunden-Nr"), integer("MwStSchluessel"), number("MWSt-Prozent")},
            1),
        layout("WARTVAR.DB",
               {integer("MwStSchluessel"), number("MWSt-Prozent"), integer("Vorlauf Tage"),
                alpha("Rechnungstext", 60)},
               0),
        layout("VARNVAR.DB",
               {integer("Kre Steuerschlüssel"), alpha("Firma", 40), integer("Nächste Rechnungsnummer")}, 0),
        layout("ADRESSEN.DB",
               {integer("Identnummer"), alpha("Adressbereich", 1), alpha("Name", 40), alpha("Vorname", 30),
                alpha("Straße", 40), alpha("PLZ", 10), alpha("Ort", 40)},
               1),
    };
}

} // namespace

const TableSchema& tenantListSchema() {
    static const TableSchema schema =
        layout("STMAND.DB",
               {integer("Mandant-Nr"), alpha("Name 1", 40), alpha("Name 2", 40), alpha("Straße", 40),
                alpha("Ort", 40), alpha("PLZ", 10), logical("Kennwort")},
               1)
            .schema;
    return schema;
}

const std::vector<DemoTableLayout>& tenantTableLayouts() {
    static const std::vector<DemoTableLayout> layouts = makeTenantLayouts();
    return layouts;
}

const TableSchema& tenantTableSchema(const std::string& file) {
    for (const DemoTableLayout& l : tenantTableLayouts())
        if (l.file == file)
            return l.schema;
    throw std::invalid_argument("Keine Demo-Tabelle " + file);
}

} // namespace zam
