// The application object through real frames: start-up from storage, dropped files and
// shortcuts on the bus, Quit closing the window, and saving the configuration.
#include "shell/log_viewer_app.hpp"

#include <gtest/gtest.h>

#include "shell/startup.hpp"
#include "gui_harness.hpp"
#include "support/drain.hpp"
#include "support/full_disk.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace trelvik {
namespace {

using testing::drain;
using testing::GuiHarness;
using testing::TempDir;

// An application created as at start-up, over a storage file in a temporary folder.
struct AppFixture {
    explicit AppFixture(std::optional<std::string> stored_config = std::nullopt,
                        std::optional<std::string> path_argument = std::nullopt)
        : storage(ui::KeyValueStorage::empty(dir.path() / STORAGE_FILE_NAME)) {
        if (stored_config) storage.set_string(CONFIG_KEY, *stored_config);
        ui::CreationContext creation{gui.ui(), &storage};
        std::vector<std::string> files;
        if (path_argument) files.push_back(*path_argument);
        auto created = create_app(creation, files);
        EXPECT_TRUE(created) << created.error().to_string();
        app = std::move(*created);
    }

    ui::FrameRequests frame() { return gui.frame([&] { app->update(gui.ui()); }); }
    std::function<void()> draw() {
        return [this] { app->update(gui.ui()); };
    }

    TempDir dir;
    GuiHarness gui;
    ui::KeyValueStorage storage;
    std::unique_ptr<LogViewerApp> app;
};

TEST(LogViewerApp, FilesDroppedTogetherBecomeOneOpenFileMessageInDropOrder) {
    AppFixture f;
    Subscription workspace = f.app->ctx().subscribe_updates();
    f.gui.drop_files({"/logs/a.log", std::nullopt, "/logs/b c.log", "/logs/ü.log"});
    f.frame();
    EXPECT_EQ(drain(workspace), (std::vector<std::string>{
                                    R"(OpenFile("/logs/a.log", "/logs/b c.log", "/logs/ü.log"))"}));
    f.frame();
    EXPECT_FALSE(workspace.poll());
}

TEST(LogViewerApp, QuitClosesTheWindowAfterDrawingTheFrame) {
    AppFixture f;
    EXPECT_FALSE(f.frame().close);
    f.app->ctx().publish(AppMsg::Quit{});
    const auto requests = f.frame();
    EXPECT_TRUE(requests.close);
    EXPECT_TRUE(f.gui.find_item("File"));  // the menu bar was still drawn
}

TEST(LogViewerApp, ExitInTheFileMenuPublishesQuit) {
    AppFixture f;
    Subscription listener = f.app->ctx().subscribe_updates();
    f.frame();
    ASSERT_TRUE(f.gui.click_item("File", f.draw()));
    ASSERT_TRUE(f.gui.click_item("Exit", f.draw()));
    EXPECT_EQ(drain(listener), (std::vector<std::string>{"Quit"}));
    EXPECT_TRUE(f.frame().close);  // the application object's own subscription got it too
}

TEST(LogViewerApp, ShortcutsToggleTheSidebarAndPublishOpen) {
    AppFixture f;
    Subscription listener = f.app->ctx().subscribe_updates();
    const auto draw = f.draw();
    EXPECT_FALSE(f.app->has_kube_config());
    EXPECT_TRUE(f.app->show_sidebar());
    f.gui.press_shortcut(ui::Modifier::Ctrl, SDL_SCANCODE_1, draw);
    EXPECT_FALSE(f.app->show_sidebar());  // toggles, though no side panel exists
    EXPECT_FALSE(f.gui.find_item("nav##resize"));
    f.gui.press_shortcut(ui::Modifier::Ctrl, SDL_SCANCODE_O, draw);
    f.gui.press_shortcut(ui::Modifier::None, SDL_SCANCODE_O, draw);  // plain O: nothing
    f.gui.press_shortcut(ui::Modifier::Ctrl, SDL_SCANCODE_W, draw);  // no tab: nothing
    EXPECT_EQ(drain(listener), (std::vector<std::string>{"Open"}));
}

TEST(LogViewerApp, PathArgumentIsPublishedBeforeTheFirstFrame) {
    AppFixture f(std::nullopt, "/var/log/syslog");
    Subscription late = f.app->ctx().subscribe_updates();
    f.frame();
    EXPECT_FALSE(late.poll());  // published at start-up, before this subscriber existed
    // After the application object's, the workspace's and the two cluster views'.
    EXPECT_EQ(late.id(), 5u);
}

TEST(LogViewerApp, StartsFromTheStoredConfigurationAndSavesItBack) {
    AppConfig stored = AppConfig::defaults();
    stored.theme = TrelvikTheme::Dark;
    stored.context = "kind-dev";
    AppFixture f(*encode_config(stored));
    EXPECT_TRUE(f.gui.ui().dark_mode());
    ASSERT_TRUE(f.app->ctx().config->device_id);  // given one at start-up
    f.app->ctx().config->theme = TrelvikTheme::Light;

    f.app->save(f.storage);
    const auto saved = decode_config(*f.storage.get_string(CONFIG_KEY));
    ASSERT_TRUE(saved) << saved.error().to_string();
    EXPECT_EQ(saved->theme, TrelvikTheme::Light);
    EXPECT_EQ(saved->context, "kind-dev");
    EXPECT_EQ(saved->device_id, f.app->ctx().config->device_id);
}

TEST(LogViewerApp, AsksForASaveOnceAChangeHasSettledThenNoMore) {
    AppFixture f;
    f.gui.set_delta_time(0.25f);
    // The frames, a quarter of a second apart, that ask the run loop to store the record.
    const auto saves_over = [&](int frames) {
        std::vector<int> saves;
        for (int i = 0; i < frames; ++i) {
            const ui::FrameRequests requests = f.frame();
            if (requests.save) saves.push_back(i);
            // Once stored, nothing more wakes an idle loop.
            if (!requests.save && !saves.empty()) {
                EXPECT_FALSE(requests.repaint_after) << i;
            }
        }
        return saves;
    };
    EXPECT_EQ(saves_over(8), std::vector<int>{4});  // start-up gave the record a device id

    // A view changes the record, as the theme menu does; the frame after it sees the change.
    f.app->ctx().config->theme = TrelvikTheme::Dark;
    EXPECT_EQ(saves_over(12), std::vector<int>{4});
    f.app->ctx().config->context = "kind-dev";
    const ui::FrameRequests waiting = f.frame();
    EXPECT_FALSE(waiting.save);
    EXPECT_EQ(waiting.repaint_after, 1.0);
    EXPECT_EQ(saves_over(12), std::vector<int>{3});
}

TEST(LogViewerApp, CorruptStoredConfigurationStartsWithDefaultsAndKeepsABackup) {
    AppFixture f("{\"version\": 2, \"saved_searches\": [");
    const AppConfig& config = *f.app->ctx().config;
    EXPECT_EQ(config.theme, TrelvikTheme::Light);
    EXPECT_FALSE(f.gui.ui().dark_mode());
    ASSERT_EQ(config.saved_searches.size(), 2u);
    EXPECT_EQ(config.saved_searches[0].name, "Errors");
    EXPECT_EQ(config.saved_searches[1].name, "Warnings");
    const auto backup = f.dir.path() / (std::string(STORAGE_FILE_NAME) + CONFIG_BACKUP_SUFFIX);
    EXPECT_EQ(testing::read_file(backup), "{\"version\": 2, \"saved_searches\": [");
}

// The settings written to a storage file that cannot be written, as the run loop writes them:
// the user is told once where and why, and when a later try works.
void expect_failed_saves_toasted(const std::filesystem::path& storage_path,
                                 const std::string& why, const std::function<void()>& unblock) {
    AppFixture f;
    ui::KeyValueStorage storage = ui::KeyValueStorage::empty(storage_path);
    const auto save = [&] {
        f.app->save(storage);
        f.app->saved(storage.flush());
    };
    save();
    f.app->ctx().config->theme = TrelvikTheme::Dark;
    save();  // a retry that fails again tells nothing new
    const auto& toasts = f.app->ctx().toasts.items();
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts.front().kind, ui::ToastKind::Error);
    EXPECT_NE(toasts.front().text.find("Could not save the settings"), std::string::npos);
    EXPECT_NE(toasts.front().text.find(storage_path.string()), std::string::npos)
        << toasts.front().text;
    EXPECT_NE(toasts.front().text.find(why), std::string::npos) << toasts.front().text;

    unblock();
    save();
    ASSERT_EQ(toasts.size(), 2u);
    EXPECT_EQ(toasts.back().kind, ui::ToastKind::Success);
    const auto stored = ui::KeyValueStorage::open(storage_path);
    ASSERT_TRUE(stored) << stored.error().to_string();
    const auto config = decode_config(*stored->get_string(CONFIG_KEY));
    ASSERT_TRUE(config);
    EXPECT_EQ(config->theme, TrelvikTheme::Dark);
}

// A folder where the temporary file goes fails the write for any user, root included.
TEST(LogViewerApp, AFailedSaveIsToastedOnceWithWhereAndWhy) {
    TempDir dir;
    const auto path = dir.path() / STORAGE_FILE_NAME;
    std::filesystem::create_directory(path.string() + ".tmp");
    expect_failed_saves_toasted(path, "Is a directory",
                                [&] { std::filesystem::remove(path.string() + ".tmp"); });
}

TEST(LogViewerApp, ASaveOnAFullFilesystemIsToasted) {
    testing::FullDisk disk;
    if (disk.unavailable()) GTEST_SKIP() << *disk.unavailable();
    expect_failed_saves_toasted(disk.path() / STORAGE_FILE_NAME, "No space left on device",
                                [&] { std::filesystem::remove(disk.path() / "filler"); });
}

}  // namespace
}  // namespace trelvik
