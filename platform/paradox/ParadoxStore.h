#pragma once

#include "platform/RecordStore.h"
#include "platform/paradox/ParadoxFile.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zam {

// A Paradox table file as a RecordStore. The file is read once into memory;
// rows follow the block chain (primary-key order for a keyed table). Writes go
// through the store's own file handle and touch only the bytes they must.
class ParadoxStore final : public RecordStore {
public:
    explicit ParadoxStore(std::filesystem::path dbFile);

    const TableSchema& schema() const override { return m_schema; }
    std::size_t recordCount() const override { return m_file->records().size(); }
    Record read(std::size_t row) const override;
    Value readField(std::size_t row, int field) const override;
    void update(std::size_t row, const std::vector<int>& fields, const Record& values) override;
    std::size_t insert(const Record& record) override;
    bool isIndexedField(int field) const override;
    void reload() override;

    const ParadoxFile& file() const { return *m_file; }

private:
    struct Patch {
        std::size_t offset;
        std::vector<std::uint8_t> bytes;
    };

    void checkRow(std::size_t row) const;
    void ensureWritable() const;
    std::vector<std::uint8_t> encodeNewRecord(const Record& record, ParadoxHeader& header) const;
    void checkAppendsAtEnd(const std::vector<std::uint8_t>& newRecord) const;
    std::vector<Patch> appendPatches(const std::vector<std::uint8_t>& newRecord, ParadoxHeader& header) const;

    std::filesystem::path m_path;
    std::string m_name;
    std::optional<ParadoxFile> m_file;
    TableSchema m_schema;
    std::vector<bool> m_indexed;
    bool m_hasIndexFiles = false;
};

// Opens a Paradox table (.DB). Raises TableError naming the table when the
// file is missing, is no Paradox table, is damaged or cannot be read.
std::unique_ptr<RecordStore> openParadoxStore(const std::filesystem::path& dbFile);

} // namespace zam
