#pragma once

#include "vat/engine/TMwStKeys.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace zam {

class TTable;

// What the run needs of the key confirmation dialog: one per tenant, set up
// (which creates missing keys), shown modally, read back. The Qt dialog and the
// console's automatic confirmation implement it; tests script it.
class KeyDialog {
public:
    virtual ~KeyDialog() = default;
    virtual void Setup(std::int32_t mandant, const std::string& name, TTable& taxKeys, TMwStKeys& keys) = 0;
    virtual bool ShowModal() = 0; // true for OK, false for "Abbrechen"
    virtual TMwStKeys& GetKeys() = 0;

    // Set by the run: called with each key Setup creates, just before it is posted.
    KeyCreatedEvent BeforeKeyPosted;
};

using KeyDialogFactory = std::function<std::unique_ptr<KeyDialog>()>;

} // namespace zam
