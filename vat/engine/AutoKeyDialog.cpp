#include "vat/engine/AutoKeyDialog.h"

#include "tools/Tools.h"
#include "vat/engine/KeyCheck.h"

#include <stdexcept>

namespace zam {

void AutoKeyDialog::Setup(std::int32_t mandant, const std::string& name, TTable& taxKeys, TMwStKeys& keys) {
    m_mandant = mandant;
    m_name = name;
    m_taxKeys = &taxKeys;
    m_keys = &keys;
    CreateMissingNewKeys(taxKeys, keys, BeforeKeyPosted);
}

bool AutoKeyDialog::ShowModal() {
    if (!m_keys)
        throw std::logic_error("AutoKeyDialog::ShowModal ohne Setup");
    const TMwStKeys& k = *m_keys;
    const bool reduced = k.FromKey2 != -1;
    const bool accepted =
        Accept(k.FromKey1, k.FromPercent1) && Accept(k.ToKey1, k.ToPercent1) &&
        (!reduced || (Accept(k.FromKey2, k.FromPercent2) && Accept(k.ToKey2, k.ToPercent2)));
    if (!accepted)
        return false;
    std::string text = Title() + "\nSchlüssel " + std::to_string(k.FromKey1) + " (" +
                       PercentText(k.FromPercent1) + "%) wird durch " + std::to_string(k.ToKey1) + " (" +
                       PercentText(k.ToPercent1) + "%) ersetzt";
    if (reduced)
        text += "\nSchlüssel " + std::to_string(k.FromKey2) + " (" + PercentText(k.FromPercent2) +
                "%) wird durch " + std::to_string(k.ToKey2) + " (" + PercentText(k.ToPercent2) + "%) ersetzt";
    else
        text += "\nKein Mehrwertsteuerschlüssel für " + PercentText(k.FromPercent2) +
                "% gefunden. Keine Umwandlung nötig.";
    MsgTools().ShowInfo(text);
    return true;
}

TMwStKeys& AutoKeyDialog::GetKeys() {
    if (!m_keys)
        throw std::logic_error("AutoKeyDialog::GetKeys ohne Setup");
    return *m_keys;
}

bool AutoKeyDialog::Accept(std::int32_t key, long double percent) const {
    switch (CheckKey(*m_taxKeys, key, percent)) {
    case KeyCheck::Passed:
        return true;
    case KeyCheck::WrongPercent:
        MsgTools().ShowInfo(Title() + "\n" + WrongPercentMessage(key, percent));
        return false;
    case KeyCheck::NotFound:
        break;
    }
    // The dialog refuses a missing key silently and waits for a choice; here
    // nobody can choose, so say what is missing.
    MsgTools().ShowInfo(Title() + "\n" +
                        (key == -1
                             ? "Kein Mehrwertsteuerschlüssel für " + PercentText(percent) + "% gefunden."
                             : "Der Steuerschlüssel " + std::to_string(key) + " ist nicht vorhanden."));
    return false;
}

std::string AutoKeyDialog::Title() const {
    return "Mandant " + std::to_string(m_mandant) + ": " + m_name;
}

} // namespace zam
