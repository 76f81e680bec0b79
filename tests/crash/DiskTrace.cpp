/*
 * Replays recorded disk operations on an in-memory image of a folder tree, to build the states a
 * power loss could leave behind. ReadDiskTrace parses the record, OperationsBelow narrows it to
 * one root and renumbers its files, and DiskAfter or DiskAfterPowerLoss applies the result to a
 * copy of the starting image, which WriteDiskImage can put on disk. An image keeps names (path to
 * inode) apart from contents (inode to bytes), so renames and links move no data, and folder syncs
 * and file syncs can be judged separately. The operations must be applied to the same starting
 * image that OperationsBelow was given, or the inode numbers do not match.
 */
#include "DiskTrace.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace zam::test {

namespace fs = std::filesystem;
using Kind = DiskOperation::Kind;

bool DiskOperation::changesFolder() const {
    return kind == Kind::Create || kind == Kind::Rename || kind == Kind::Link || kind == Kind::Unlink ||
           kind == Kind::MakeFolder || kind == Kind::RemoveFolder;
}

namespace {

bool ChangesData(const DiskOperation& operation) {
    return operation.kind == Kind::Write || operation.kind == Kind::Truncate;
}

std::string ReadAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw std::runtime_error("Die Datei " + file.string() + " kann nicht gelesen werden");
    // For an empty file the insertion sets the failbit of `bytes`, which does no harm: str() still
    // gives an empty string.
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

Kind KindOf(char letter) {
    static const std::map<char, Kind> kinds = {
        {'W', Kind::Write},      {'T', Kind::Truncate},    {'S', Kind::SyncFile}, {'D', Kind::SyncFolder},
        {'C', Kind::Create},     {'R', Kind::Rename},      {'L', Kind::Link},     {'U', Kind::Unlink},
        {'M', Kind::MakeFolder}, {'X', Kind::RemoveFolder}};
    const auto found = kinds.find(letter);
    if (found == kinds.end())
        throw std::runtime_error(std::string("Unbekannter Eintrag in der Aufzeichnung: ") + letter);
    return found->second;
}

// Parses "<numbers...> <rest>" of one record line.
DiskOperation Parse(const std::string& line) {
    DiskOperation operation;
    operation.kind = KindOf(line.at(0));
    // Skips the letter and the blank. "R 17 /a/x<tab>/a/y" gives inode 17, path /a/x and target
    // /a/y.
    std::istringstream in(line.substr(2));
    std::uint64_t length = 0;
    switch (operation.kind) {
    case Kind::Write:
        in >> operation.inode >> operation.offset >> length;
        // The size carries the length to ReadDiskTrace, which reads that many bytes after the
        // line.
        operation.data.resize(length); // filled by the caller
        break;
    case Kind::Truncate:
        in >> operation.inode >> operation.offset;
        break;
    case Kind::SyncFolder:
    case Kind::MakeFolder:
    case Kind::RemoveFolder:
        break;
    default:
        in >> operation.inode;
    }
    // Folder records have no number, so their path starts at once and reading a character here
    // would cut off its first one.
    if (operation.kind != Kind::SyncFolder && operation.kind != Kind::MakeFolder &&
        operation.kind != Kind::RemoveFolder)
        in.get(); // the blank between the numbers and the path
    std::string rest;
    std::getline(in, rest);
    // Reaching the end of the line is no error, so an empty path passes; text where a number
    // belongs stops the reading earlier and throws.
    if (!in && !in.eof())
        throw std::runtime_error("Beschädigter Eintrag in der Aufzeichnung: " + line);
    const std::size_t tab = rest.find('\t');
    operation.path = rest.substr(0, tab);
    if (tab != std::string::npos)
        operation.target = rest.substr(tab + 1);
    return operation;
}

// The added slash keeps /a/bc from counting as below /a/b. `root` must come without a trailing
// separator.
bool Below(const std::string& path, const std::string& root) {
    return path == root || path.starts_with(root + "/");
}

std::string Parent(const std::string& path) {
    return fs::path(path).parent_path().string();
}

// The folders whose entries an operation changes.
std::vector<std::string> FoldersOf(const DiskOperation& operation) {
    // Moving /a/x to /b/x changes both /a and /b, so Durable asks for a sync of each.
    std::vector<std::string> folders = {Parent(operation.path)};
    if (operation.kind == Kind::Rename || operation.kind == Kind::Link)
        folders.push_back(Parent(operation.target));
    return folders;
}

void ApplyData(DiskImage& image, const DiskOperation& operation) {
    std::string& bytes = image.contents[operation.inode];
    if (operation.kind == Kind::Truncate) {
        bytes.resize(operation.offset);
        return;
    }
    // A write past the end fills the gap with zero bytes: 2 bytes at offset 5 of a 3-byte file
    // make it 7 long, with zeros at 3 and 4.
    if (bytes.size() < operation.offset + operation.data.size())
        bytes.resize(operation.offset + operation.data.size());
    bytes.replace(operation.offset, operation.data.size(), operation.data);
}

// Touches names and folders only. After an unlink the contents stay under their inode, so other
// links and later writes to the file still find them.
void ApplyFolderChange(DiskImage& image, const DiskOperation& operation) {
    switch (operation.kind) {
    case Kind::Create:
        image.names[operation.path] = operation.inode;
        break;
    case Kind::Rename:
        image.names.erase(operation.path);
        image.names[operation.target] = operation.inode;
        break;
    case Kind::Link:
        image.names[operation.target] = operation.inode;
        break;
    case Kind::Unlink:
        image.names.erase(operation.path);
        break;
    case Kind::MakeFolder:
        image.folders.insert(operation.path);
        break;
    case Kind::RemoveFolder:
        image.folders.erase(operation.path);
        break;
    default:
        break;
    }
}

// Which operations before `lostFrom` a sync made durable before it.
std::vector<bool> Durable(const std::vector<DiskOperation>& operations, std::size_t lostFrom) {
    // The last sync is enough to know: if any sync follows an operation, the last one does. With a
    // write at 2, a sync of its file at 5 and another write at 7, only the write at 2 is durable.
    std::map<std::uint64_t, std::size_t> fileSynced; // inode -> index of the last sync
    std::map<std::string, std::size_t> folderSynced; // folder -> index of the last sync
    for (std::size_t i = 0; i < lostFrom; ++i) {
        if (operations[i].kind == Kind::SyncFile)
            fileSynced[operations[i].inode] = i;
        else if (operations[i].kind == Kind::SyncFolder)
            folderSynced[operations[i].path] = i;
    }
    // Entries for the syncs themselves stay false; DiskAfterPowerLoss does not look at them.
    std::vector<bool> durable(lostFrom, false);
    for (std::size_t i = 0; i < lostFrom; ++i) {
        const DiskOperation& operation = operations[i];
        if (ChangesData(operation)) {
            const auto synced = fileSynced.find(operation.inode);
            durable[i] = synced != fileSynced.end() && synced->second > i;
        } else if (operation.changesFolder()) {
            durable[i] = std::ranges::all_of(FoldersOf(operation), [&](const std::string& folder) {
                const auto synced = folderSynced.find(folder);
                return synced != folderSynced.end() && synced->second > i;
            });
        }
    }
    return durable;
}

} // namespace

std::vector<DiskOperation> ReadDiskTrace(const fs::path& file) {
    const std::string bytes = ReadAll(file);
    std::vector<DiskOperation> trace;
    // Each record is a line, and a write is followed directly by its raw bytes. These are skipped
    // by length, since they may contain newlines themselves.
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t end = bytes.find('\n', at);
        if (end == std::string::npos)
            throw std::runtime_error("Die Aufzeichnung endet mitten in einem Eintrag");
        DiskOperation operation = Parse(bytes.substr(at, end - at));
        at = end + 1;
        if (operation.kind == Kind::Write) {
            if (at + operation.data.size() > bytes.size())
                throw std::runtime_error("Die Aufzeichnung endet mitten in den Daten eines Schreibaufrufs");
            operation.data = bytes.substr(at, operation.data.size());
            at += operation.data.size();
        }
        trace.push_back(std::move(operation));
    }
    return trace;
}

// Paths are kept as the iterator spells them, starting with `root` as given, and must match the
// spelling in the trace. Hard links share an inode, so they become two names for one content.
DiskImage ReadDiskImage(const fs::path& root) {
    DiskImage image;
    image.folders.insert(root.string());
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string path = entry.path().string();
        if (entry.is_directory()) {
            image.folders.insert(path);
        } else if (entry.is_regular_file()) {
            struct stat st;
            if (stat(path.c_str(), &st) != 0)
                throw std::runtime_error("stat " + path);
            image.names[path] = st.st_ino;
            image.contents[st.st_ino] = ReadAll(entry.path());
        }
    }
    return image;
}

// Replaces whatever is at `at`. With root /a and at /t, the file /a/b/x lands in /t/b/x. Hard
// links come out as separate files with equal bytes.
void WriteDiskImage(const DiskImage& image, const fs::path& root, const fs::path& at) {
    const auto placed = [&](const std::string& path) { return at / fs::path(path).lexically_relative(root); };
    fs::remove_all(at);
    for (const std::string& folder : image.folders)
        if (Below(folder, root.string()))
            fs::create_directories(placed(folder));
    for (const auto& [path, inode] : image.names) {
        // A file whose folder did not survive is lost with it, even if its own name and data are
        // in the image.
        if (!image.folders.contains(Parent(path)) || path.ends_with("-shm"))
            continue;
        std::ofstream out(placed(path), std::ios::binary | std::ios::trunc);
        // A name without contents becomes an empty file, as when a creation was durable but no
        // write was kept.
        const auto bytes = image.contents.find(inode);
        if (bytes != image.contents.end())
            out << bytes->second;
        if (!out)
            throw std::runtime_error("Die Datei " + path + " kann nicht geschrieben werden");
    }
}

std::vector<DiskOperation> OperationsBelow(const std::vector<DiskOperation>& trace, const DiskImage& start,
                                           const fs::path& root) {
    // Inodes are numbered afresh whenever the system hands one out again.
    std::map<std::uint64_t, std::uint64_t> files; // inode -> file
    for (const auto& [path, inode] : start.names)
        files[inode] = inode;
    // New files count up from 2^62, far above usual inode numbers, to stay apart from the files of
    // `start`, which keep theirs.
    std::uint64_t nextFile = std::uint64_t(1) << 62;
    std::vector<DiskOperation> operations;
    for (DiskOperation operation : trace) {
        // An operation also counts when its path lies elsewhere but its inode belongs to a file
        // already followed.
        const bool below = Below(operation.path, root.string()) || Below(operation.target, root.string());
        const bool onFile = operation.kind != Kind::SyncFolder && operation.kind != Kind::MakeFolder &&
                            operation.kind != Kind::RemoveFolder;
        if (!below && !(onFile && files.contains(operation.inode)))
            continue;
        // If inode 17 is created, unlinked and created again, the two files get different numbers
        // and their data cannot mix. A file first met through another operation gets a Create put
        // before it, so that its name exists in the image. Inode 0 is never renumbered.
        if (onFile && operation.inode != 0 &&
            (operation.kind == Kind::Create || !files.contains(operation.inode))) {
            files[operation.inode] = nextFile++;
            if (operation.kind != Kind::Create) {
                DiskOperation create;
                create.kind = Kind::Create;
                create.inode = files[operation.inode];
                create.path = operation.path;
                operations.push_back(create);
            }
        }
        if (onFile)
            operation.inode = files[operation.inode];
        operations.push_back(std::move(operation));
    }
    return operations;
}

// The state without any loss: all operations take effect in order, and syncs change nothing.
DiskImage DiskAfter(const DiskImage& start, const std::vector<DiskOperation>& operations) {
    DiskImage image = start;
    for (const DiskOperation& operation : operations) {
        if (operation.changesFolder())
            ApplyFolderChange(image, operation);
        else if (ChangesData(operation))
            ApplyData(image, operation);
    }
    return image;
}

// Synced operations before `lostFrom` survive under either model, and unsynced folder changes are
// dropped. The models differ only in which unsynced writes and truncations they keep.
DiskImage DiskAfterPowerLoss(const DiskImage& start, const std::vector<DiskOperation>& operations,
                             std::size_t lostFrom, PowerLossModel model, std::mt19937_64& random) {
    lostFrom = std::min(lostFrom, operations.size());
    const std::vector<bool> durable = Durable(operations, lostFrom);
    // Both ends are possible, so nothing or everything unsynced may be kept. With lostFrom 10 and
    // keptBefore 4, InOrder keeps an unsynced write at 3 and loses one at 6, unless a later sync
    // covers it.
    const std::size_t keptBefore = std::uniform_int_distribution<std::size_t>(0, lostFrom)(random);
    // The chance is drawn once per call, so some losses keep almost no late writes and others
    // almost all.
    std::bernoulli_distribution kept(std::uniform_real_distribution<double>(0, 1)(random));
    DiskImage image = start;
    std::vector<std::size_t> late; // kept unsynced writes, applied last in any order
    for (std::size_t i = 0; i < lostFrom; ++i) {
        const DiskOperation& operation = operations[i];
        if (operation.changesFolder()) {
            if (durable[i])
                ApplyFolderChange(image, operation);
        } else if (ChangesData(operation)) {
            if (durable[i] || (model == PowerLossModel::InOrder && i < keptBefore))
                ApplyData(image, operation);
            else if (model == PowerLossModel::AnySubset && kept(random))
                late.push_back(i);
        }
    }
    // Applying these last is sound: a sync covers all earlier writes to its file, so an unsynced
    // write comes after every durable one to the same file. Among themselves they may reach the
    // disk in any order, so of two overlapping writes the older may win.
    std::shuffle(late.begin(), late.end(), random);
    for (const std::size_t i : late)
        ApplyData(image, operations[i]);
    return image;
}

} // namespace zam::test
