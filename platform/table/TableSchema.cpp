#include "platform/table/TableSchema.h"

#include "tools/Text.h"

namespace zam {

int TableSchema::fieldIndex(std::string_view name) const {
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].name == name)
            return static_cast<int>(i);
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (equalsNoCase(fields[i].name, name))
            return static_cast<int>(i);
    }
    return -1;
}

const IndexDef* TableSchema::findIndex(std::string_view name) const {
    for (const auto& index : secondaryIndexes) {
        if (equalsNoCase(index.name, name))
            return &index;
    }
    return nullptr;
}

std::vector<std::string> splitFieldNames(const std::string& names) {
    std::vector<std::string> result;
    std::size_t start = 0;
    while (start <= names.size()) {
        auto end = names.find(';', start);
        if (end == std::string::npos)
            end = names.size();
        std::string name = names.substr(start, end - start);
        const auto first = name.find_first_not_of(' ');
        const auto last = name.find_last_not_of(' ');
        if (first != std::string::npos)
            result.push_back(name.substr(first, last - first + 1));
        start = end + 1;
    }
    return result;
}

} // namespace zam
