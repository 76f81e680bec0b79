#pragma once

#include <stdexcept>
#include <string>

namespace zam {

// An error of the table layer; what() is the German text shown to the user,
// made of the table (or file) name and the cause.
class TableError : public std::runtime_error {
public:
    TableError(std::string table, std::string cause);

    const std::string& table() const { return m_table; }
    const std::string& cause() const { return m_cause; }

private:
    std::string m_table;
    std::string m_cause;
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
