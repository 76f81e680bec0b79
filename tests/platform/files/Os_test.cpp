// The operating-system interface: what its callers rely on and another
// system's implementation must keep.

#include "platform/files/FileError.h"
#include "platform/files/FileSystem.h"
#include "platform/files/IniFile.h"
#include "platform/files/Os.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"
#include "tools/Text.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <chrono>
#include <cstdint>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zam {
namespace {

namespace fs = std::filesystem;
using test::readBytes;
using test::TempDir;
using test::writeBytes;

// The separator is a char on POSIX and a wchar_t on Windows. Comparing it with a wide literal
// compiles for both, so tests can branch on the system in ordinary expressions without an #ifdef.
constexpr bool OnWindows = fs::path::preferred_separator == L'\\';

// The error code is true when the query itself fails. A path that does not exist is no such
// failure; it comes back as FileType::Missing, which lets the tests ask about absent files through
// this helper.
os::FileStatus StatusOf(const fs::path& path) {
    os::FileStatus status;
    EXPECT_FALSE(os::status(path, status)) << path;
    return status;
}

// EXPECT is used because the ASSERT macros return without a value and cannot stand in a function
// that returns one. After a failure the file object is handed on all the same, and the test
// continues with it.
os::File Open(const fs::path& path, os::Open how) {
    std::error_code ec;
    os::File file = os::File::open(path, how, ec);
    EXPECT_FALSE(ec) << path << ": " << ec.message();
    return file;
}

TEST(Os, aFilesIdentityFollowsTheFileNotItsName) {
    TempDir dir;
    writeBytes(dir / "MWST-TOOL.LCK", "Workstation=a\n");
    // A hard link is a second name for the same file, so both names must give one identity.
    // andere.LCK has the same content but is a file of its own, which rules out an identity taken
    // from content or size.
    fs::create_hard_link(dir / "MWST-TOOL.LCK", dir / ".MWST-TOOL.LCK.q1w2e3");
    writeBytes(dir / "andere.LCK", "Workstation=a\n");

    const os::FileStatus lock = StatusOf(dir / "MWST-TOOL.LCK");
    EXPECT_EQ(lock.type, os::FileType::Regular);
    // "Workstation=a" is 13 bytes, and the line feed makes 14; on Windows, too, no CR may be
    // added.
    EXPECT_EQ(lock.size, 14u);
    EXPECT_GT(lock.modifiedNs, 0);
    EXPECT_EQ(StatusOf(dir / ".MWST-TOOL.LCK.q1w2e3").identity, lock.identity);
    EXPECT_NE(StatusOf(dir / "andere.LCK").identity, lock.identity);
    // The identity taken from an open handle equals the one found by path. With that a holder can
    // tell whether a name still leads to the file it has open.
    EXPECT_EQ(WritableFile(dir / "MWST-TOOL.LCK").identity(), lock.identity);

    EXPECT_EQ(StatusOf(dir.path()).type, os::FileType::Directory);
    EXPECT_EQ(StatusOf(dir / "fehlt").type, os::FileType::Missing) << "a missing file is no error";
    EXPECT_EQ(StatusOf(dir / "fehlt" / "x").type, os::FileType::Missing);
}

// The run lock is held by a handle, not by the process, and lies beyond the
// file's content: the holder's name stays readable while it is held.
TEST(Os, theRunLockBelongsToOneHandleAndLeavesTheContentReadable) {
    // Classic POSIX record locks belong to the process: they would grant the lock to both handles
    // here and drop it when either one is closed. An implementation has to use locks bound to the
    // open handle.
    TempDir dir;
    const std::string content = "Workstation=BUERO-2\nProzess=4711\n";
    writeBytes(dir / "MWST-TOOL.LCK", content);
    os::File holder = Open(dir / "MWST-TOOL.LCK", os::Open::ReadWrite);
    os::File other = Open(dir / "MWST-TOOL.LCK", os::Open::ReadWrite);
    const os::File reader = Open(dir / "MWST-TOOL.LCK", os::Open::Read);
    std::error_code ec;

    EXPECT_FALSE(reader.lockedElsewhere(ec));
    ASSERT_TRUE(holder.tryLock(ec));
    EXPECT_FALSE(other.tryLock(ec)) << "a second handle of the same process is refused";
    // A refused lock is an answer, not an error: tryLock gives false and leaves the error code
    // clear.
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_TRUE(reader.lockedElsewhere(ec));
    // The buffer is larger than the file, so the read comes up short. readAt returns the number of
    // bytes it got, and reaching the end is no error.
    std::string read(100, '\0');
    read.resize(reader.readAt(0, read.data(), read.size(), ec));
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_EQ(read, content);
    EXPECT_EQ(StatusOf(dir / "MWST-TOOL.LCK").size, content.size()) << "the lock does not grow the file";

    // Closing the handle is enough to release the lock; the second handle can then take it without
    // being opened again.
    EXPECT_FALSE(holder.close());
    EXPECT_FALSE(reader.lockedElsewhere(ec));
    EXPECT_TRUE(other.tryLock(ec));
    EXPECT_EQ(readBytes(dir / "MWST-TOOL.LCK"), content);
}

TEST(Os, sha256GivesTheStandardDigestsInOneOrManyPieces) {
    // The high four bits come first: 0xba gives 11, which is 'b', and then 10, which is 'a'.
    const auto hex = [](const std::array<std::uint8_t, 32>& digest) {
        std::string text;
        for (const std::uint8_t byte : digest) {
            text += "0123456789abcdef"[byte >> 4];
            text += "0123456789abcdef"[byte & 0xf];
        }
        return text;
    };
    // The third input has 56 bytes. With the one padding byte and the 8-byte length that makes 65,
    // one more than a 64-byte block, so finish has to process a second block.
    const struct {
        std::string input;
        const char* digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    };
    for (const auto& c : cases) {
        os::Sha256 whole;
        whole.add(c.input.data(), c.input.size());
        EXPECT_EQ(hex(whole.finish()), c.digest) << c.input;
        os::Sha256 pieces;
        // For the empty input this loop makes no call to add, so finish must also give the right
        // digest on a fresh object.
        for (const char byte : c.input)
            pieces.add(&byte, 1);
        EXPECT_EQ(hex(pieces.finish()), c.digest) << c.input;
    }
}

TEST(Os, theProgramPathNamesThisProgram) {
    std::error_code ec;
    const fs::path program = os::programPath(ec);
    ASSERT_FALSE(ec) << ec.message();
    // stem drops the extension, so the same name fits a program that ends in .exe.
    EXPECT_EQ(program.stem(), "tests_platform");
    EXPECT_EQ(StatusOf(program).type, os::FileType::Regular);
}

// The read-only attribute stands for the permission bits on Windows: what
// sets one is read back as the other, and the system's own judgement agrees.
TEST(Os, aFileWithoutWriteBitsIsWriteProtectedAndStillRemovable) {
    TempDir dir;
    const fs::path file = dir / "ARTIKEL.DB";
    writeBytes(file, "alt");
    os::File handle = Open(file, os::Open::ReadWrite);
    // The write bits are taken away through a handle that is itself open for writing; the
    // protection applies to the path afterwards.
    ASSERT_FALSE(handle.setMode(0444));
    ASSERT_FALSE(handle.close());

    EXPECT_EQ(StatusOf(file).mode & 0222, 0u);
    EXPECT_TRUE(isWriteProtected(file));
#ifdef _WIN32
    EXPECT_NE(::GetFileAttributesW(file.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
    EXPECT_EQ(os::checkWriteAccess(file), std::errc::permission_denied);
#endif
    EXPECT_FALSE(os::checkWriteAccess(dir.path())) << "a directory's attribute does not protect its entries";

    std::error_code ec;
    // The mode is given at creation, so there is no moment at which the new file could be opened
    // for writing by its bits. The handle is still open when the protection is checked.
    const os::File created = os::File::open(dir / "neu.DB", os::Open::CreateNew, ec, 0444);
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_TRUE(isWriteProtected(dir / "neu.DB")) << "created without write bits";

    // Windows refuses to delete a file with the read-only attribute, so removeFile has to deal
    // with the attribute first. On POSIX the permissions of the folder decide.
    EXPECT_FALSE(os::removeFile(file));
    EXPECT_FALSE(fs::exists(file));
}

// A table's writer opens it as its only writer: readers, of this process or
// another, still read it, while Windows refuses any second handle that would
// write it (the product's among them).
TEST(Os, theOnlyWriterLetsReadersInAndKeepsOtherWritersOut) {
    TempDir dir;
    const fs::path table = dir / "ARTIKEL.DB";
    writeBytes(table, "Datensatz");
    os::File writer = Open(table, os::Open::ReadWriteAlone);
    const os::File reader = Open(table, os::Open::Read);
    std::error_code ec;
    // The reader was opened before this write and has to see the new byte at offset 0 through its
    // own handle, so the writer may not hold it back in a buffer.
    ASSERT_EQ(writer.writeAt(0, "N", 1, ec), 1u);
    char first = 0;
    EXPECT_EQ(reader.readAt(0, &first, 1, ec), 1u);
    EXPECT_EQ(first, 'N');

    for (const os::Open how : {os::Open::ReadWrite, os::Open::ReadWriteAlone}) {
        const os::File second = os::File::open(table, how, ec);
        if (OnWindows)
            EXPECT_EQ(ec, std::errc::device_or_resource_busy);
        else
            EXPECT_FALSE(ec) << "no share modes here: the run lock keeps writers apart";
    }
    // The writer must be closed before the next open, which Windows would refuse otherwise. The
    // reader stays open, so a handle for reading must not shut out a later writer.
    ASSERT_FALSE(writer.close());
    const os::File shared = Open(table, os::Open::ReadWrite);
    os::File alone = os::File::open(table, os::Open::ReadWriteAlone, ec);
    // The conflict is tested in the opposite order here: the shared writer comes first and the
    // exclusive one second. The comparison must be true on Windows and false elsewhere.
    EXPECT_EQ(ec == std::errc::device_or_resource_busy, OnWindows)
        << "nor does the only writer open while another handle may write";
}

// Paths reach the user with the system's separator, from UTF-8 and back.
TEST(Os, aPathIsShownWithTheSystemsSeparator) {
    const struct {
        const char* path;
        const char* windows;
    } cases[] = {
        {"//server/share/varnex/System", "\\\\server\\share\\varnex\\System"},
        {"\\\\server\\share\\varnex\\", "\\\\server\\share\\varnex\\"},
        {"Z:/Varnex/MAND001/ÄNDERUNG.DB", "Z:\\Varnex\\MAND001\\ÄNDERUNG.DB"},
        {"Privat/Ben1.ini", "Privat\\Ben1.ini"},
    };
    // On Windows each '/' turns into '\\'. Elsewhere the text comes back as it went in, even the
    // backslashes of the second case, which are ordinary characters there. The Ä shows that the
    // way through fs::path and back keeps UTF-8 intact.
    for (const auto& c : cases) {
        const std::string shown = os::displayPath(utf8Path(c.path));
        EXPECT_EQ(shown, OnWindows ? c.windows : c.path);
    }
}

#ifdef _WIN32
// A handle as another program holds it: reading, without delete sharing.
class HeldElsewhere {
public:
    // FILE_SHARE_READ alone lets others read but not write, delete or rename over the file while
    // the handle is open.
    explicit HeldElsewhere(const fs::path& file)
        : m_handle(::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                                 nullptr)) {
        EXPECT_NE(m_handle, INVALID_HANDLE_VALUE) << file;
    }
    ~HeldElsewhere() { close(); }
    // The handle is swapped for INVALID_HANDLE_VALUE as it is closed, so the destructor may run
    // after an explicit close without closing twice.
    void close() {
        if (m_handle != INVALID_HANDLE_VALUE)
            ::CloseHandle(std::exchange(m_handle, INVALID_HANDLE_VALUE));
    }

private:
    HANDLE m_handle;
};

// Windows refuses to replace a file that another program holds open. The
// rename is tried again for a while; then the refusal names the file and
// its likely holder, in every text that reports the write.
TEST(FileOpenElsewhere, isWaitedForThenRefusedNamingIt) {
    TempDir dir;
    const fs::path file = dir / "Ben1.ini";
    writeBytes(file, "[ARTIKEL]\r\nSteuerschluessel=1\r\n");
    const std::string shown = os::displayPath(file);
    const std::string holder = "vielleicht ist zam varnex Handwerk noch auf einem Arbeitsplatz geöffnet";
    {
        // The handle is held to the end of this block, so both writes below use up their whole
        // wait and are refused.
        HeldElsewhere held(file);
        try {
            replaceFileAtomically(file, std::vector<std::uint8_t>{'n', 'e', 'u'}, ReplaceOptions{});
            ADD_FAILURE() << "replaced a file open elsewhere";
        } catch (const FileError& e) {
            EXPECT_TRUE(e.inUse());
            const std::string text = e.what();
            EXPECT_NE(
                text.find("Datei kann nicht ersetzt werden (" + shown + ": die Datei ist noch geöffnet"),
                std::string::npos)
                << text;
            EXPECT_NE(text.find(holder), std::string::npos) << text;
        }
        try {
            // The same refusal reaches the user through TIniFile with a different beginning; the
            // reason and the likely holder must survive the change from FileError to
            // IniWriteError.
            TIniFile(utf8Text(file)).WriteString("ARTIKEL", "Steuerschluessel", "9");
            ADD_FAILURE() << "wrote a settings file open elsewhere";
        } catch (const IniWriteError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "In " + shown + " kann nicht geschrieben werden: die Datei ist noch geöffnet; " +
                          holder);
        }
        EXPECT_EQ(readBytes(file), "[ARTIKEL]\r\nSteuerschluessel=1\r\n");
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1)
            << "no temporary file stays";
    }

    // The file is held before the thread starts, so the replacement is sure to find it open if it
    // comes within the 300 ms. The wait for the rename has to be longer than that.
    HeldElsewhere briefly(file);
    std::thread closer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        briefly.close();
    });
    replaceFileAtomically(file, std::vector<std::uint8_t>{'n', 'e', 'u'}, ReplaceOptions{});
    // The join comes before the destructor of briefly, so the two threads never touch the handle
    // at the same time.
    closer.join();
    EXPECT_EQ(readBytes(file), "neu") << "a holder that lets go within the wait is no refusal";
}
#endif

// As SIGKILL would end it, or TerminateProcess: not an exit, not an abort.
TEST(Os, aProcessThatKillsItselfEndsAsKilledFromOutside) {
    // The running process has to be found by its own number. The kill in the next line takes place
    // in a child process, and the test program goes on.
    EXPECT_TRUE(os::processExists(os::processId()));
    EXPECT_EXIT(os::killThisProcess(), test::KilledAtOnce, "");
}

} // namespace
} // namespace zam
