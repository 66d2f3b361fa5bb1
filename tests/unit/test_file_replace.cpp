// The crash-safe replacement leaves the protected file what it was: a link
// stays a link (the file it leads to gets the new bytes), the file keeps
// its permission bits, and a pipe or device is written into, not replaced.
#include <gtest/gtest.h>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "os/file_replace.h"
#include "test_state_machine.h"

using namespace statetest;
namespace fs = std::filesystem;

namespace {

const std::vector<uint8_t> kOld = {1, 2, 3};
const std::vector<uint8_t> kNew = {9, 8, 7, 6};

unsigned mode_of(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0xFFFF;
}

void write_with_mode(const std::string& path, unsigned mode) {
    write_bytes(path, kOld);
    chmod(path.c_str(), mode);
}

// What each failure reports, and that the target is left as it was.
TEST(FileReplace, FailuresNameTheirStepAndKeepTheTarget) {
    TempDir dir;
    const std::string missing_folder = dir / "no/such/folder/game.sav";
    GBReplaceResult r = os_replace_file(missing_folder.c_str(), ".tmp", kNew.data(), kNew.size());
    EXPECT_EQ(r.status, GB_REPLACE_STAGE_FAILED);
    EXPECT_EQ(r.error, ENOENT);
    EXPECT_EQ(r.written, 0u);

    // A write that has failed stops every later one: nothing more reaches
    // the stage and the commit reports the write.
    const std::string path = dir / "game.sav";
    write_bytes(path, kOld);
    GBReplaceStream s;
    ASSERT_TRUE(os_replace_begin(&s, path.c_str(), ".tmp"));
    ASSERT_TRUE(os_replace_write(&s, kNew.data(), 2));
    s.error = EIO;
    EXPECT_FALSE(os_replace_write(&s, kNew.data(), kNew.size()));
    EXPECT_EQ(s.written, 2u);
    r = os_replace_commit(&s);
    EXPECT_EQ(r.status, GB_REPLACE_WRITE_FAILED);
    EXPECT_EQ(r.error, EIO);
    EXPECT_EQ(r.written, 2u);
    EXPECT_EQ(read_bytes(path), kOld);
    EXPECT_FALSE(fs::exists(path + ".tmp"));

    r = os_replace_file(path.c_str(), ".tmp", kNew.data(), kNew.size());
    EXPECT_EQ(r.status, GB_REPLACE_OK);
    EXPECT_EQ(r.written, kNew.size());
    EXPECT_EQ(read_bytes(path), kNew);
}

TEST(FileReplace, ReplacedFileKeepsItsPermissionBits) {
    TempDir dir;
    for (unsigned mode : {0600u, 0640u, 0444u, 0755u}) {
        SCOPED_TRACE(mode);
        const std::string path = dir / "game.sav";
        write_with_mode(path, mode);
        const GBReplaceResult r = os_replace_file(path.c_str(), ".tmp-v1", kNew.data(), kNew.size());
        ASSERT_EQ(r.status, GB_REPLACE_OK);
        EXPECT_EQ(read_bytes(path), kNew);
        EXPECT_EQ(mode_of(path), mode);
        fs::remove(path);
    }
}

// Links absolute and relative, a chain of two, and one whose file does not
// exist yet: each stays a link, the file at its end takes the bytes, and the
// stage was made beside that file.
TEST(FileReplace, LinkStaysALinkAndItsFileIsReplaced) {
    TempDir dir;
    fs::create_directories(dir / "real");
    fs::create_directories(dir / "links");
    const std::string file = dir / "real/game.sav";
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> links;  // link path, what it names
        bool file_exists;
    };
    const Case cases[] = {
        {"absolute", {{dir / "links/game.sav", file}}, true},
        {"relative", {{dir / "links/game.sav", "../real/game.sav"}}, true},
        {"chain", {{dir / "links/game.sav", "step.sav"}, {dir / "links/step.sav", file}}, true},
        {"dangling", {{dir / "links/game.sav", file}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(file);
        for (const auto& link : c.links) fs::remove(link.first);
        if (c.file_exists) write_with_mode(file, 0600);
        for (const auto& link : c.links) fs::create_symlink(link.second, link.first);
        const std::string named = c.links.front().first;

        const GBReplaceResult r = os_replace_file(named.c_str(), ".tmp-v1", kNew.data(), kNew.size());
        ASSERT_EQ(r.status, GB_REPLACE_OK);
        EXPECT_EQ(fs::path(r.stage).lexically_normal(), fs::path(file + ".tmp-v1"));
        for (const auto& link : c.links) EXPECT_TRUE(fs::is_symlink(link.first)) << link.first;
        EXPECT_EQ(read_bytes(file), kNew);
        if (c.file_exists) {
            EXPECT_EQ(mode_of(file), 0600u);
        }
        EXPECT_FALSE(fs::exists(r.stage));
    }
}

// The piecewise form stages beside the linked file as well, and a failed
// write there keeps both the link and its file.
TEST(FileReplace, FailedStreamThroughALinkKeepsLinkAndFile) {
    TempDir dir;
    const std::string file = dir / "real.state", link = dir / "slot.state";
    write_with_mode(file, 0640);
    fs::create_symlink(file, link);
    GBReplaceStream s;
    ASSERT_TRUE(os_replace_begin(&s, link.c_str(), ".tmp"));
    EXPECT_EQ(s.stage, file + ".tmp");
    os_replace_write(&s, kNew.data(), kNew.size());
    os_replace_abandon(&s);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(read_bytes(file), kOld);
    EXPECT_EQ(mode_of(file), 0640u);
    EXPECT_FALSE(fs::exists(file + ".tmp"));

    ASSERT_TRUE(os_replace_begin(&s, link.c_str(), ".tmp"));
    os_replace_write(&s, kNew.data(), kNew.size());
    EXPECT_EQ(os_replace_commit(&s).status, GB_REPLACE_OK);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(read_bytes(file), kNew);
    EXPECT_EQ(mode_of(file), 0640u);
}

// A device or pipe (as /dev/null or /dev/stdout) is written into, never
// renamed over, and a failed or abandoned write never removes it.
TEST(FileReplace, PipeIsWrittenIntoAndStaysAPipe) {
    TempDir dir;
    const std::string fifo = dir / "out.json", link = dir / "link.json";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    fs::create_symlink(fifo, link);
    // Holding the pipe open for reading and writing lets the writer open it
    // at once and leaves what it wrote in the pipe.
    const int keeper = open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(keeper, 0);
    for (const std::string& named : {fifo, link}) {
        SCOPED_TRACE(named);
        const GBReplaceResult r = os_replace_file(named.c_str(), ".tmp", kNew.data(), kNew.size());
        EXPECT_EQ(r.status, GB_REPLACE_OK);
        std::vector<uint8_t> got(16);
        const ssize_t n = read(keeper, got.data(), got.size());
        got.resize(n > 0 ? static_cast<size_t>(n) : 0);
        EXPECT_EQ(got, kNew);
        EXPECT_TRUE(fs::is_fifo(fifo));
        EXPECT_FALSE(fs::exists(fifo + ".tmp"));
    }

    GBReplaceStream s;
    ASSERT_TRUE(os_replace_begin(&s, fifo.c_str(), ".tmp"));
    os_replace_abandon(&s);
    EXPECT_TRUE(fs::is_fifo(fifo));
    close(keeper);
}

}  // namespace
