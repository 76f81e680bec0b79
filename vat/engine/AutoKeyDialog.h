#pragma once

#include "vat/engine/KeyDialog.h"

#include <string>

namespace zam {

// The key confirmation without a window: it creates the missing new keys as
// the dialog's preparation does and accepts the proposed keys when they pass
// the dialog's OK checks; otherwise it reports why (MsgTools().ShowInfo) and
// answers like "Abbrechen".
class AutoKeyDialog : public KeyDialog {
public:
    void Setup(std::int32_t mandant, const std::string& name, TTable& taxKeys, TMwStKeys& keys) override;
    bool ShowModal() override;
    TMwStKeys& GetKeys() override;

private:
    bool Accept(std::int32_t key, long double percent) const;
    std::string Title() const;

    std::int32_t m_mandant = -1;
    std::string m_name;
    TTable* m_taxKeys = nullptr;
    TMwStKeys* m_keys = nullptr;
};

} // namespace zam
