#pragma once

#include "platform/tdb/TdbDatabase.h"

#include <string>

namespace zam {

// The Datanorm store of the tenant bound last, or none.
class TDMTurboDB {
public:
    TDMTurboDB();
    TDMTurboDB(const TDMTurboDB&) = delete;
    TDMTurboDB& operator=(const TDMTurboDB&) = delete;

    // Binds DatabaseTurboDB to the tenant directory's "Datanorm" subdirectory;
    // without one, or when binding fails, leaves it unbound. Never reports.
    void OpenDatanormDatabase(const std::string& mandantDir);

    bool DatanormConnected = false;
    TTdbDatabase DatabaseTurboDB;

private:
    void Unbind();
};

// The process-wide instance, created right after DMMain().
TDMTurboDB& DMTurboDB();

} // namespace zam
