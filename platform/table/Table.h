#pragma once

#include "platform/table/Field.h"
#include "platform/table/RecordStore.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zam {

class TableDriver;

enum class TDataSetState { Inactive, Browse, Edit, Insert, SetKey };

// What a data-aware view is told (DataSource notifications).
enum class TDataEvent { Scrolled, RecordChanged, DataSetChanged, StateChanged };

using TBookmark = std::shared_ptr<const void>;

// A table of the table layer: a cursor over a RecordStore in the order of the
// current index, with key searches, ranges and record editing. The names are
// those of the product's platform. The table is found by DatabaseName (an alias
// registered with the session, or a directory) and TableName (a file name,
// matched without regard to letter case).
class TTable {
public:
    TTable();
    virtual ~TTable();
    TTable(const TTable&) = delete;
    TTable& operator=(const TTable&) = delete;

    // Binding
    std::string DatabaseName;
    std::string TableName;
    std::string Name; // component name, for messages

    // Open / close
    void Open();
    void Close(); // drops an unposted edit
    // Opens the table over a given store (in-memory tables of tests, stores
    // built by hand); DatabaseName and TableName are not consulted.
    void OpenWith(std::unique_ptr<RecordStore> store);
    bool Active() const;
    void SetActive(bool active);
    virtual bool Exists(); // open, or its file lies in the database's directory
    TDataSetState State() const;

    // Navigation in the order of the current index, within the range
    void First();
    void Last();
    void Next();
    void Prior();
    int MoveBy(int distance); // returns the distance moved
    bool Eof() const;
    bool Bof() const;
    int RecordCount() const; // records in the range (or table)
    int RecNo() const;       // 1-based position in the range; 0 when empty
    bool IsEmpty() const;

    // Fields
    TField& FieldByName(const std::string& name); // FieldNotFoundError
    TField* FindField(const std::string& name);
    TField& Field(int fieldNo);
    int FieldCount() const;
    const TableSchema& Schema() const;

    // Editing
    void Edit(); // on an empty table: starts a new record
    void Append();
    void Insert();
    void Post(); // rewrites the current record, which stays current
    void Cancel();

    // Indexes: IndexName "" is the primary index
    std::string IndexName() const;
    void SetIndexName(const std::string& name);
    std::string IndexFieldNames() const; // ";"-separated names, "" when set by name
    void SetIndexFieldNames(const std::string& names);
    int IndexFieldCount() const;
    TField& IndexFields(int i);

    // Key entry and searches on the current index
    void SetKey();  // enters key state with an empty key buffer
    void EditKey(); // enters key state keeping the buffer
    // Of the key being entered: the leading fields the search uses (0: the
    // fields assigned), and whether it excludes equal keys.
    int KeyFieldCount() const;
    void SetKeyFieldCount(int count);
    bool KeyExclusive() const;
    void SetKeyExclusive(bool exclusive);
    bool GotoKey();     // exact; false leaves the current record unchanged
    void GotoNearest(); // first record whose key is not less; last when none
    bool FindKey(const std::vector<Value>& values);
    void FindNearest(const std::vector<Value>& values);

    // Ranges on the current index
    void SetRangeStart();
    void SetRangeEnd();
    void EditRangeStart();
    void EditRangeEnd();
    void ApplyRange();
    void SetRange(const std::vector<Value>& start, const std::vector<Value>& end);
    void CancelRange();

    // Master/detail: the range follows the master's current record
    TTable* MasterSource() const;
    void SetMasterSource(TTable* master);
    std::string MasterFields() const;
    void SetMasterFields(const std::string& fields);

    // Positions
    TBookmark GetBookmark() const;
    void GotoBookmark(const TBookmark& bookmark);
    void FreeBookmark(TBookmark& bookmark);
    bool Locate(const std::vector<std::string>& fields, const std::vector<Value>& values);

    void Refresh(); // re-reads the store, keeping the current record

    // Data-aware views
    void DisableControls();
    void EnableControls();
    bool ControlsDisabled() const;
    int AddListener(std::function<void(TDataEvent)> listener);
    void RemoveListener(int id);

protected:
    // The driver of the database the table belongs to, which opens its store:
    // the open database named DatabaseName, or else the directory that
    // DatabaseName gives. TableError when there is none. TTdbTable names its
    // database directly.
    virtual TableDriver& Driver();

private:
    friend class TField;
    // The field as TField sees it: the key buffer in key state, else the current
    // record. HeldFieldValue gives the value when the table holds it (nullptr
    // when not); ReadStoredFieldValue reads one it does not hold from the store.
    const Value* HeldFieldValue(int fieldNo) const;
    Value ReadStoredFieldValue(int fieldNo) const;
    void WriteFieldValue(int fieldNo, const Value& value);
    const FieldDef& FieldDefinition(int fieldNo) const;

    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace zam
