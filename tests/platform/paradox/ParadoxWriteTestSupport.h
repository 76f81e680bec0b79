#pragma once

// A small tax key table with a primary and a secondary index, the directory
// bytes to compare, and a counter of the layer's write calls.

#include "platform/files/FileSystem.h"
#include "platform/paradox_writer/ParadoxWriter.h"
#include "support/TempDir.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace zam::test {

// 60-byte records: 34 fit into a 2 KB block.
inline TableSchema taxKeyTableSchema() {
    TableSchema schema;
    schema.fields = {{"Schlüssel", FieldType::Long, 4},
                     {"Prozent", FieldType::Number, 8},
                     {"Bezeichnung", FieldType::Alpha, 40},
                     {"Erlöskonto", FieldType::Long, 4},
                     {"Lauf-Nr", FieldType::AutoInc, 4}};
    schema.keyFieldCount = 1;
    schema.secondaryIndexes = {{"-Prozent", {1, 0}, false}};
    return schema;
}

inline Record taxKeyRecord(std::int64_t key) {
    return {key, 19.0, std::string("Schlüssel ") + std::to_string(key), std::int64_t{8400}, Value{}};
}

// STSTEUER.DB with keys 1..count and its .PX, .XG0 and .YG0.
inline std::filesystem::path writeTaxKeyTable(const std::filesystem::path& dir, int count) {
    std::vector<Record> records;
    for (int key = 1; key <= count; ++key)
        records.push_back(taxKeyRecord(key));
    const auto file = dir / "STSTEUER.DB";
    writeParadoxTable(file, taxKeyTableSchema(), records);
    return file;
}

// Every file of the directory by name, with its bytes.
inline std::map<std::string, std::vector<char>> directoryContents(const std::filesystem::path& dir) {
    std::map<std::string, std::vector<char>> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        std::ifstream in(entry.path(), std::ios::binary);
        files[entry.path().filename().string()] = {std::istreambuf_iterator<char>(in), {}};
    }
    return files;
}

// Counts the layer's write calls by kind while it lives.
class WriteCallCounter {
public:
    WriteCallCounter() {
        setFileWriteObserver([this](FileWrite kind, const std::filesystem::path&) { ++m_counts[kind]; });
    }
    ~WriteCallCounter() { setFileWriteObserver({}); }
    WriteCallCounter(const WriteCallCounter&) = delete;
    WriteCallCounter& operator=(const WriteCallCounter&) = delete;

    int operator[](FileWrite kind) const {
        const auto it = m_counts.find(kind);
        return it == m_counts.end() ? 0 : it->second;
    }
    int total() const {
        int sum = 0;
        for (const auto& [kind, count] : m_counts)
            sum += count;
        return sum;
    }

private:
    std::map<FileWrite, int> m_counts;
};

} // namespace zam::test
