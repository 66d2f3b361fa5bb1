// Frame lists, frame hashes and PPM files, taken on the headless host.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "frame_dump.h"
#include "host.h"
#include "platform.h"

namespace {

// Checks the dumping of frames: reading a list of frame numbers, hashing a picture, writing it as
// PPM, and choosing which rendered or presented frames get a file. The list and hash tests call
// their functions directly. The fixture's tests share a temporary folder and one generated
// picture, and compare printed lines and files with them. Frame lists, file prefix and benchmark
// flag are global to the process, so set-up and tear-down must stay in step.
std::vector<int32_t> parse(const char* text) {
    int32_t out[GB_DUMP_LIST_CAPACITY];
    const int n = parse_dump_list(text, out);
    return std::vector<int32_t>(out, out + n);
}

// An empty part gives no entry, but a part without digits still gives 0: "3,,4" yields two numbers
// and "1,x,2" three.
TEST(DumpList, SplitsAtCommasAndReadsNumbersLoosely) {
    EXPECT_EQ(parse("10,20"), (std::vector<int32_t>{10, 20}));
    EXPECT_EQ(parse("3,,4"), (std::vector<int32_t>{3, 4}));
    EXPECT_EQ(parse("1,x,2"), (std::vector<int32_t>{1, 0, 2}));
    EXPECT_EQ(parse(",5,"), (std::vector<int32_t>{5}));
    EXPECT_EQ(parse(""), (std::vector<int32_t>{}));
    EXPECT_EQ(parse("7abc"), (std::vector<int32_t>{7}));
    // Where long has 64 bits, plain strtoul would return 2^32, whose low 32 bits are 0. The
    // expected -1 is 0xFFFFFFFF stored in an int32_t.
    EXPECT_EQ(parse("4294967296"), (std::vector<int32_t>{-1}));  // saturates like a 32-bit strtoul
    std::string many;
    // One number more than is kept: 101 is dropped and 100 stays last.
    for (int i = 1; i <= 101; ++i) many += std::to_string(i) + ",";
    const std::vector<int32_t> first = parse(many.c_str());
    ASSERT_EQ(first.size(), 100u);
    EXPECT_EQ(first.back(), 100);
}

// The fixture's tests call frame_hash for their own expected text, so a changed algorithm shows up
// only against these fixed values.
TEST(FrameHash, KnownPictures) {
    std::vector<uint32_t> blank(160 * 144, 0xFFE0F8D0);
    std::vector<uint32_t> zero(160 * 144, 0);
    EXPECT_EQ(frame_hash(blank.data(), 160 * 144), 0xE7520000u);
    EXPECT_EQ(frame_hash(zero.data(), 160 * 144), 0u);
}

class FrameDumps : public ::testing::Test {
protected:
    std::filesystem::path dir;
    std::vector<uint32_t> picture = std::vector<uint32_t>(160 * 144);
    void SetUp() override {
        // The process id keeps test processes running side by side out of each other's folder.
        dir = std::filesystem::temp_directory_path() / ("quorvath_dump_" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        // The unsigned product wraps at 32 bits and the shift leaves 24, so the colour varies
        // while the top byte stays 0xFF.
        for (int i = 0; i < 160 * 144; ++i) picture[i] = 0xFF000000u | static_cast<uint32_t>(i * 2654435761u >> 8);
        g_benchmark_mode = true;
        // The list test counts frames and presentations from 1, so no count may carry over from an
        // earlier test.
        reset_presentation_state();
        gb_platform_set_screenshot_prefix((dir / "shot").c_str());
    }
    void TearDown() override {
        std::filesystem::remove_all(dir);
        gb_platform_set_dump_frames("");
        gb_platform_set_dump_present_frames("");
        gb_platform_set_screenshot_prefix("screenshot");
        g_benchmark_mode = false;
    }
    // Uses the hash of `picture` whatever the frame, so a match also shows that this picture was
    // dumped.
    std::string hash_line(int frame) const {
        char line[64];
        snprintf(line, sizeof line, "[AUTO] Frame %d hash: %08X\n", frame, frame_hash(picture.data(), 160 * 144));
        return line;
    }
};

TEST_F(FrameDumps, PpmFileHoldsHeaderAndRgbRows) {
    const std::string path = (dir / "x.ppm").string();
    testing::internal::CaptureStdout();
    save_ppm(path.c_str(), picture.data(), 7, 160, 144);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), hash_line(7) + "[AUTO] Saved screenshot: " + path + "\n");
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // 15 header bytes plus 160 * 144 * 3 = 69120 colour bytes; the last pixel thus starts at
    // 69132.
    ASSERT_EQ(bytes.size(), 69135u);
    EXPECT_EQ(bytes.substr(0, 15), "P6\n160 144\n255\n");
    const uint32_t last = picture[160 * 144 - 1];
    EXPECT_EQ(static_cast<uint8_t>(bytes[69132]), static_cast<uint8_t>(last >> 16));
    EXPECT_EQ(static_cast<uint8_t>(bytes[69133]), static_cast<uint8_t>(last >> 8));
    EXPECT_EQ(static_cast<uint8_t>(bytes[69134]), static_cast<uint8_t>(last));
}

// The hash line comes first whatever happens to the file; a file that
// cannot be made or written whole is named with the reason, never as saved.
TEST_F(FrameDumps, UnwritablePicturesAreReportedNotSaved) {
    const std::string missing = (dir / "no" / "such" / "x.ppm").string();
    const std::string full = (dir / "full.ppm").string();
    // Opening through the link succeeds and only writing fails, whereas the missing folder already
    // fails at the open. Removing the folder later deletes the link, not the device.
    std::filesystem::create_symlink("/dev/full", full);  // every write past the buffer fails
    const struct {
        const std::string& path;
        int error;
    } cases[] = {{missing, ENOENT}, {full, ENOSPC}};
    for (const auto& c : cases) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        save_ppm(c.path.c_str(), picture.data(), 3, 160, 144);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), hash_line(3)) << c.path;
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "[AUTO] Failed to save screenshot " + c.path + ": " + strerror(c.error) + "\n");
    }
    EXPECT_FALSE(std::filesystem::exists(missing));
}

// The path is made lexically normal first: a folder that is walked out of
// again need not exist, and the saved line names the normal path.
TEST_F(FrameDumps, PathIsNormalBeforeTheFileIsMade) {
    // "gone" is never created, so opening the path as written would fail on Linux.
    const std::string path = (dir / "gone" / ".." / "y.ppm").string();
    const std::string normal = (dir / "y.ppm").string();
    testing::internal::CaptureStdout();
    save_ppm(path.c_str(), picture.data(), 5, 160, 144);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), hash_line(5) + "[AUTO] Saved screenshot: " + normal + "\n");
    EXPECT_EQ(std::filesystem::file_size(normal), 69135u);
}

TEST_F(FrameDumps, FrameAndPresentListsNameTheirFiles) {
    gb_platform_set_dump_frames("2,3");
    // This list names guest frames, not presentations: with only 2 in it, presentations 2, 3 and 4
    // are all dumped, because each shows frame 2.
    gb_platform_set_dump_present_frames("2");
    // A null list changes neither list.
    gb_platform_set_dump_frames(nullptr);
    gb_platform_set_dump_present_frames(nullptr);
    std::vector<uint32_t> other(160 * 144, 0xFFE0F8D0);
    testing::internal::CaptureStdout();
    gb_platform_render_frame(other.data());     // frame 1, present 1
    gb_platform_render_frame(picture.data());   // frame 2, present 2: both lists
    gb_platform_present_framebuffer(other.data());  // repeat of frame 2, present 3
    gb_platform_render_lcd_off_frame();         // repeat of frame 2, present 4
    gb_platform_render_frame(picture.data());   // frame 3, present 5
    const std::string out = testing::internal::GetCapturedStdout();
    const char* names[] = {"shot_00002.ppm", "shot_guest_00002_present_000002.ppm",
                           "shot_guest_00002_present_000003.ppm", "shot_guest_00002_present_000004.ppm",
                           "shot_00003.ppm"};
    for (const char* n : names) {
        EXPECT_TRUE(std::filesystem::exists(dir / n)) << n;
        EXPECT_EQ(std::filesystem::file_size(dir / n), 69135u) << n;
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "shot_00001.ppm"));
    // Every dump of frame 2 is frame 2's picture, repeats included.
    size_t lines = 0;
    // One line comes from the frame list and three from the presentations. Frame 3 has the same
    // picture but another number in its line, so it is not counted.
    for (size_t at = out.find(hash_line(2)); at != std::string::npos; at = out.find(hash_line(2), at + 1)) ++lines;
    EXPECT_EQ(lines, 4u);
}

}  // namespace
