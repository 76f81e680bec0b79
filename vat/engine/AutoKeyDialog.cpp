#include "vat/engine/AutoKeyDialog.h"

#include "tools/Tools.h"
#include "vat/engine/KeyCheck.h"
#include "vat/engine/ProgressCaption.h"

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
    std::string text = Title();
    for (std::size_t i = 0; i < m_keys->Pairs.size(); ++i) {
        const TMwStKeyPair& pair = m_keys->Pairs[i];
        if (PairSkipped(*m_keys, i)) {
            text += "\nKein Mehrwertsteuerschlüssel für " + ShortPercentText(pair.FromPercent) +
                    "% gefunden. Keine Umwandlung nötig.";
            continue;
        }
        if (!Accept(pair.FromKey, pair.FromPercent) || !Accept(pair.ToKey, pair.ToPercent))
            return false;
        text += "\nSchlüssel " + std::to_string(pair.FromKey) + " (" + ShortPercentText(pair.FromPercent) +
                "%) wird durch " + std::to_string(pair.ToKey) + " (" + ShortPercentText(pair.ToPercent) +
                "%) ersetzt";
    }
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
        MsgTools().ShowInfo(Title() + "\n" + WrongPercentMessage(key, ShortPercentText(percent)));
        return false;
    case KeyCheck::NotFound:
        break;
    }
    // The dialog refuses a missing key silently and waits for a choice; here
    // nobody can choose, so say what is missing.
    MsgTools().ShowInfo(Title() + "\n" +
                        (key == -1
                             ? "Kein Mehrwertsteuerschlüssel für " + ShortPercentText(percent) + "% gefunden."
                             : "Der Steuerschlüssel " + std::to_string(key) + " ist nicht vorhanden."));
    return false;
}

std::string AutoKeyDialog::Title() const {
    return "Mandant " + std::to_string(m_mandant) + ": " + m_name;
}

} // namespace zam
