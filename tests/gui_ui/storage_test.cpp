// The key-value storage file: reading, atomic writing, and bad files left untouched.
#include "ui/storage.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/bounded_file.hpp"
#include "support/temp_dir.hpp"

namespace trelvik::ui {
namespace {

using testing::read_file;
using testing::TempDir;

TEST(KeyValueStorage, MissingFileIsEmptyAndNothingIsWrittenUntilAValueChanges) {
    TempDir dir;
    // The folder does not exist yet, so the later flush has to create it as well.
    const auto path = dir.path() / "sub" / "storage.json";
    auto storage = KeyValueStorage::open(path);
    ASSERT_TRUE(storage);
    EXPECT_EQ(storage->get_string("config"), std::nullopt);
    ASSERT_TRUE(storage->flush());
    EXPECT_FALSE(std::filesystem::exists(path));

    // The value is JSON text itself, with quotes, a backslash and a non-ASCII letter, so it comes
    // back intact only if it is escaped in the file.
    storage->set_string("config", "{\"a\": \"ü\\n\"}");
    // An empty text is a value of its own, unlike a missing key, which reads as nullopt.
    storage->set_string("other", "");
    ASSERT_TRUE(storage->flush());
    EXPECT_FALSE(storage->dirty());
    EXPECT_FALSE(std::filesystem::exists(path.string() + ".tmp"));
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The mask drops the file type bits; 0600 lets only the owner read and write.
    EXPECT_EQ(info.st_mode & 0777, 0600u);  // may hold proxy credentials

    // A second object reads the values from disk, not from the first one's memory.
    auto reread = KeyValueStorage::open(path);
    ASSERT_TRUE(reread);
    EXPECT_EQ(reread->get_string("config"), "{\"a\": \"ü\\n\"}");
    EXPECT_EQ(reread->get_string("other"), "");
}

TEST(KeyValueStorage, SettingTheSameValueDoesNotRewriteTheFile) {
    TempDir dir;
    const auto path = dir.write("storage.json", R"({"config": "x"})");
    auto storage = KeyValueStorage::open(path);
    ASSERT_TRUE(storage);
    // An equal value is no change, so dirty stays false.
    storage->set_string("config", "x");
    EXPECT_FALSE(storage->dirty());
    storage->set_string("config", "y");
    EXPECT_TRUE(storage->dirty());
    ASSERT_TRUE(storage->flush());
    EXPECT_EQ(KeyValueStorage::open(path)->get_string("config"), "y");
}

TEST(KeyValueStorage, BadFilesAreErrorsAndStayAsTheyWere) {
    const struct {
        const char* name;
        std::string content;
        const char* error;
    } cases[] = {
        {"not json", "{\"config\": ", "is not a JSON object"},
        {"array", "[\"config\"]", "is not a JSON object"},
        {"number value", R"({"config": 3})", "the value of \"config\" is not text"},
        {"invalid utf-8", "{\"config\": \"\xff\"}", "is not a JSON object"},
        {"nested too deep", "{\"config\": " + std::string(600, '[') + std::string(600, ']') + "}",
         "is nested deeper than 512 levels"},
    };
    // The nested case is well-formed, but 600 arrays inside the object make 601 levels, over the
    // limit of 512.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto path = dir.write("storage.json", c.content);
        auto storage = KeyValueStorage::open(path);
        ASSERT_FALSE(storage);
        EXPECT_NE(storage.error().to_string().find(c.error), std::string::npos)
            << storage.error().to_string();
        // A failed open must not replace the file, or the user's stored values would be lost.
        EXPECT_EQ(read_file(path), c.content);
    }
}

// A folder or an oversized file where the storage belongs is told as what it is, and left alone.
TEST(KeyValueStorage, AFolderOrAnOversizedFileIsAnErrorThatSaysSo) {
    TempDir dir;
    const auto folder = dir.path() / "storage.json";
    std::filesystem::create_directory(folder);
    auto storage = KeyValueStorage::open(folder);
    ASSERT_FALSE(storage);
    EXPECT_EQ(storage.error().to_string(), folder.string() + " is a directory");
    EXPECT_TRUE(std::filesystem::is_directory(folder));

    const auto large = dir.write("large.json", "{\"config\": \"{}\"}");
    // Growing the file fills it with zero bytes, which are not valid JSON; the error must still
    // name the size, 16 * 1024 * 1024 + 1 = 16777217 bytes.
    std::filesystem::resize_file(large, STORAGE_FILE_SIZE_LIMIT + 1);
    storage = KeyValueStorage::open(large);
    ASSERT_FALSE(storage);
    EXPECT_EQ(storage.error().to_string(),
              large.string() + " is larger than the limit of 16 MiB (16777217 bytes)");
    EXPECT_EQ(std::filesystem::file_size(large), STORAGE_FILE_SIZE_LIMIT + 1);
}

TEST(KeyValueStorage, FlushIntoAnUnwritableFolderFailsAndKeepsTheValues) {
    TempDir dir;
    // Creating a file below a plain file fails even for root, which permission bits would not
    // ensure.
    const auto blocker = dir.write("file", "");  // a file where the folder should be
    auto storage = KeyValueStorage::empty(blocker / "storage.json");
    storage.set_string("config", "v");
    EXPECT_FALSE(storage.flush());
    // The change stays marked as unsaved, so a later flush can try again.
    EXPECT_TRUE(storage.dirty());
    EXPECT_EQ(storage.get_string("config"), "v");
}

}  // namespace
}  // namespace trelvik::ui
