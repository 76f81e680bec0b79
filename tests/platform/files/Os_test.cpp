// The operating-system interface: what its callers rely on and another
// system's implementation must keep.

#include "platform/files/FileSystem.h"
#include "platform/files/Os.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <string>

namespace zam {
namespace {

namespace fs = std::filesystem;
using test::readBytes;
using test::TempDir;
using test::writeBytes;

os::FileStatus StatusOf(const fs::path& path) {
    os::FileStatus status;
    EXPECT_FALSE(os::status(path, status)) << path;
    return status;
}

os::File Open(const fs::path& path, os::Open how) {
    std::error_code ec;
    os::File file = os::File::open(path, how, ec);
    EXPECT_FALSE(ec) << path << ": " << ec.message();
    return file;
}

TEST(Os, aFilesIdentityFollowsTheFileNotItsName) {
    TempDir dir;
    writeBytes(dir / "MWST-TOOL.LCK", "Workstation=a\n");
    fs::create_hard_link(dir / "MWST-TOOL.LCK", dir / ".MWST-TOOL.LCK.q1w2e3");
    writeBytes(dir / "andere.LCK", "Workstation=a\n");

    const os::FileStatus lock = StatusOf(dir / "MWST-TOOL.LCK");
    EXPECT_EQ(lock.type, os::FileType::Regular);
    EXPECT_EQ(lock.size, 14u);
    EXPECT_GT(lock.modifiedNs, 0);
    EXPECT_EQ(StatusOf(dir / ".MWST-TOOL.LCK.q1w2e3").identity, lock.identity);
    EXPECT_NE(StatusOf(dir / "andere.LCK").identity, lock.identity);
    EXPECT_EQ(WritableFile(dir / "MWST-TOOL.LCK").identity(), lock.identity);

    EXPECT_EQ(StatusOf(dir.path()).type, os::FileType::Directory);
    EXPECT_EQ(StatusOf(dir / "fehlt").type, os::FileType::Missing) << "a missing file is no error";
    EXPECT_EQ(StatusOf(dir / "fehlt" / "x").type, os::FileType::Missing);
}

// The run lock is held by a handle, not by the process, and lies beyond the
// file's content: the holder's name stays readable while it is held.
TEST(Os, theRunLockBelongsToOneHandleAndLeavesTheContentReadable) {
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
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_TRUE(reader.lockedElsewhere(ec));
    std::string read(100, '\0');
    read.resize(reader.readAt(0, read.data(), read.size(), ec));
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_EQ(read, content);
    EXPECT_EQ(StatusOf(dir / "MWST-TOOL.LCK").size, content.size()) << "the lock does not grow the file";

    EXPECT_FALSE(holder.close());
    EXPECT_FALSE(reader.lockedElsewhere(ec));
    EXPECT_TRUE(other.tryLock(ec));
    EXPECT_EQ(readBytes(dir / "MWST-TOOL.LCK"), content);
}

TEST(Os, sha256GivesTheStandardDigestsInOneOrManyPieces) {
    const auto hex = [](const std::array<std::uint8_t, 32>& digest) {
        std::string text;
        for (const std::uint8_t byte : digest) {
            text += "0123456789abcdef"[byte >> 4];
            text += "0123456789abcdef"[byte & 0xf];
        }
        return text;
    };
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
        for (const char byte : c.input)
            pieces.add(&byte, 1);
        EXPECT_EQ(hex(pieces.finish()), c.digest) << c.input;
    }
}

TEST(Os, theProgramPathNamesThisProgram) {
    std::error_code ec;
    const fs::path program = os::programPath(ec);
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_EQ(program.stem(), "tests_platform");
    EXPECT_EQ(StatusOf(program).type, os::FileType::Regular);
}

// As SIGKILL would end it, or TerminateProcess: not an exit, not an abort.
TEST(Os, aProcessThatKillsItselfEndsAsKilledFromOutside) {
    EXPECT_TRUE(os::processExists(os::processId()));
    EXPECT_EXIT(os::killThisProcess(), test::KilledAtOnce, "");
}

} // namespace
} // namespace zam
