#pragma once

#include "platform/datanorm/TdbDatabase.h"

#include <filesystem>
#include <optional>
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

    // The article store file in the bound Datanorm directory, when there is
    // one. A file that is there but cannot be opened is still the tenant's
    // store: converting it must fail, not skip it.
    std::optional<std::filesystem::path> DatanormStoreFile() const;
    // The article store file below a tenant directory, when there is one.
    static std::optional<std::filesystem::path> DatanormStoreFileOf(const std::string& mandantDir);

    bool DatanormConnected = false;
    TTdbDatabase DatabaseTurboDB;

private:
    void Unbind();
};

// The process-wide instance, created right after DMMain().
TDMTurboDB& DMTurboDB();

} // namespace zam
