#pragma once

#include "platform/files/FileError.h"

#include <stdexcept>
#include <string>
#include <utility>

namespace zam {

// An error of the table layer: a FileError whose name is the table's.
class TableError : public FileError {
public:
    TableError(std::string table, std::string cause)
        : FileError(std::move(table), std::move(cause)) {}

    const std::string& table() const { return name(); }
};

// A field name that the table does not have ("Feld 'x' nicht gefunden").
class FieldNotFoundError : public TableError {
public:
    FieldNotFoundError(std::string table, const std::string& field);
};

// A text that does not convert into a field's type ("'x' ist kein gültiger Integerwert").
class ConversionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace zam
