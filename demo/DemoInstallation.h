#pragma once

#include "platform/table/RecordStore.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace zam {

struct DemoOptions {
    std::filesystem::path directory; // the installation directory, created when missing
    int tenants = 6;                 // at least the special tenants below need six
    int articles = 200;              // articles per tenant
    int datanormArticles = 1000;     // Datanorm articles per tenant that has a catalogue
    std::uint64_t seed = 1;
    // Percent of the gross prices of articles, customer prices and services
    // that are set by hand to a price ending in ",99" instead of net × rate,
    // as real data has them. 0 leaves every other value as without it.
    int handSetPercent = 0;
};

// Creates a demo installation of the product in options.directory: the
// workstation program directory with VARNEX.INI and settings files, the system
// directory with the tenant table and one directory per tenant with its tables,
// user settings files and Datanorm catalogue. The same options give the same
// bytes. The directory must be missing or empty, so that nothing is ever
// written over a real installation. Raises std::invalid_argument for bad
// options, std::runtime_error or the table layer's errors on failure.
//
// `observer`, when given, sees every table before it is written: its path
// relative to the installation and its records in primary key order.
using DemoTableObserver =
    std::function<void(const std::string& relativePath, const std::vector<Record>& records)>;
void makeDemoInstallation(const DemoOptions& options, const DemoTableObserver& observer = {});

} // namespace zam
