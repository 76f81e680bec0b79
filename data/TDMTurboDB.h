#pragma once

#include "platform/tdb/TdbDatabase.h"

#include <string>

namespace zam {

// The Datanorm store of the tenant bound last, or none.
class TDMTurboDB {
public:
    void OpenDatanormDatabase(const std::string& mandantDir);
    bool DatanormConnected = false;
    TTdbDatabase DatabaseTurboDB;
};

TDMTurboDB& DMTurboDB();

} // namespace zam
