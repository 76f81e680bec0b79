#pragma once

#include "platform/datanorm/TdbDatabase.h"
#include "platform/table/Table.h"

#include <filesystem>
#include <memory>

namespace zam {

// A table file opened through the table layer on its own: a Paradox table by
// its directory, the Datanorm store (".tdbt") through a database of its own.
struct OpenedTableFile {
    explicit OpenedTableFile(const std::filesystem::path& file);

    TTdbDatabase datanorm;
    std::unique_ptr<TTable> table;
};

} // namespace zam
