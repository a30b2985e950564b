// Reading a small file with a bound: what is not a regular file, or is larger than the bound, is
// an error that names the file, and the file stays as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/bounded_file.hpp"
#include "support/temp_dir.hpp"

namespace trelvik {
namespace {

using testing::TempDir;

TEST(BoundedFile, ReadsUpToItsBoundAndNamesWhatItCannotRead) {
    TempDir dir;
    const std::string settings = R"({"config":"{\"theme\":\"Dark\",\"note\":\"Größe\"}"})";
    const auto exact = dir.write("exact.json", settings);
    const auto empty = dir.write("empty.json", "");
    const auto large = dir.write("large.json", std::string(2000, ' ') + settings);
    const auto folder = dir.path() / "storage.json";
    std::filesystem::create_directory(folder);
    const auto fifo = dir.path() / "fifo.json";
    // Nothing opens the write end of this FIFO, so a plain blocking open for reading would hang
    // the test; the reader has to refuse it without waiting for a writer.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    // The bound is inclusive: a file of exactly that many bytes is still read whole.
    const auto text = read_bounded_file(exact, settings.size());
    ASSERT_TRUE(text) << text.error().to_string();
    EXPECT_EQ(*text, settings);
    // The fallback "x" tells a failed read from an empty file, which succeeds with empty text.
    EXPECT_EQ(read_bounded_file(empty, 1024).value_or("x"), "");

    const struct {
        std::filesystem::path path;
        std::string message;
    } cases[] = {
        {large, large.string() + " is larger than the limit of 1 KiB (" +
                    std::to_string(2000 + settings.size()) + " bytes)"},
        {folder, folder.string() + " is a directory"},
        {fifo, fifo.string() + " is not a regular file"},
        {dir.path() / "missing.json",
         "cannot read " + (dir.path() / "missing.json").string() + ": No such file or directory"},
    };
    // Messages are compared whole, so new wording in the reader needs the same change here. The
    // text for the missing file ends in the system's own wording for ENOENT.
    for (const auto& c : cases) {
        const auto read = read_bounded_file(c.path, 1024);
        ASSERT_FALSE(read) << c.path;
        EXPECT_EQ(read.error().to_string(), c.message);
    }
    EXPECT_EQ(testing::read_file(large), std::string(2000, ' ') + settings);
}

TEST(BoundedFile, SizesAreWrittenInTheirLargestExactUnit) {
    const struct {
        uintmax_t bytes;
        const char* text;
    } cases[] = {
        {0, "0 bytes"},           {1000, "1000 bytes"}, {1024, "1 KiB"},
        {1536 * 1024, "1536 KiB"}, {16 << 20, "16 MiB"},  {(16 << 20) + 1, "16777217 bytes"},
    };
    // A unit is used only when it divides the size exactly: 1536 * 1024 is one and a half MiB, so
    // it stays in KiB, and one byte over 16 MiB falls back to plain bytes.
    for (const auto& c : cases) EXPECT_EQ(byte_size_text(c.bytes), c.text) << c.bytes;
}

}  // namespace
}  // namespace trelvik
