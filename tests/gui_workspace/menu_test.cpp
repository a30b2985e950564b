// The main menu bar: its entries, Exit, zoom and the theme choice.
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include "shell/startup.hpp"
#include "app/style.hpp"
#include "support/drain.hpp"
#include "support/temp_dir.hpp"
#include "workspace_fixture.hpp"

namespace trelvik::testing {
namespace {

// The menu window holding the last frame's item `label`.
ImGuiWindow* menu_window_of(const GuiHarness& gui, const std::string& label) {
    const auto item = gui.find_item(label);
    // An item records its window by name, so the ImGui window is looked up by that name. A label
    // that was not drawn in the last frame gives null, which callers must check.
    return item ? ImGui::FindWindowByName(item->window.c_str()) : nullptr;
}

TEST(WorkspaceMenu, EntriesInOrderWithShortcutsAndAMinimumWidth) {
    WorkspaceFixture f;
    f.frame();
    const auto file = f.gui.find_item("File");
    const auto view = f.gui.find_item("View");
    const auto help = f.gui.find_item("Help");
    ASSERT_TRUE(file && view && help);
    EXPECT_LT(file->min.x, view->min.x);
    EXPECT_LT(view->min.x, help->min.x);

    f.open_menu("File");
    for (const char* entry : {"Open file", "Close active tab", "Exit"})
        EXPECT_TRUE(f.gui.find_item(entry)) << entry;
    EXPECT_LT(f.gui.find_item("Open file")->min.y, f.gui.find_item("Close active tab")->min.y);
    EXPECT_LT(f.gui.find_item("Close active tab")->min.y, f.gui.find_item("Exit")->min.y);

    // Escape dismisses File first, so the Help entries are looked up without another menu in the
    // way.
    f.gui.press_shortcut(ui::Modifier::None, SDL_SCANCODE_ESCAPE, f.draw);
    f.open_menu("Help");
    ASSERT_TRUE(f.gui.find_item("Settings"));
    ASSERT_TRUE(f.gui.find_item("About"));
    // The order is judged by top edges, so it holds whatever the font size or row height.
    EXPECT_LT(f.gui.find_item("About")->min.y, f.gui.find_item("Settings")->min.y);
    ImGuiWindow* help_menu = menu_window_of(f.gui, "Settings");
    ASSERT_TRUE(help_menu);
    EXPECT_GE(help_menu->Size.x, LogMainView::MIN_MENU_WIDTH);
}

TEST(WorkspaceMenu, OpenFilePublishesOpen) {
    WorkspaceFixture f;
    // The subscription starts before the first frame, so the exact list below also shows that
    // drawing and opening the menu publish nothing; only the click does.
    Subscription listener = f.ctx().subscribe_updates();
    f.frame();
    f.open_menu("File");
    f.click("Open file");
    EXPECT_EQ(drain(listener), std::vector<std::string>{"Open"});
    f.frame();
    EXPECT_FALSE(f.gui.find_item("Exit"));  // the menu closed
}

TEST(WorkspaceMenu, SidebarEntryOnlyWithAKubeconfig) {
    WorkspaceFixture without;
    without.frame();
    without.open_menu("View");
    // Finding "Zoom in" proves that the View menu is really open, so the missing "Sidebar" means
    // no entry rather than no menu.
    EXPECT_TRUE(without.gui.find_item("Zoom in"));
    EXPECT_FALSE(without.gui.find_item("Sidebar"));

    WorkspaceFixture with(true);
    with.frame();
    with.open_menu("View");
    EXPECT_TRUE(with.app().show_sidebar());
    with.click("Sidebar");
    EXPECT_FALSE(with.app().show_sidebar());
    with.frame();
    EXPECT_FALSE(with.gui.find_item("Zoom in"));  // the menu closed
}

TEST(WorkspaceMenu, ZoomStepsRoundAndClamp) {
    struct Case {
        float zoom;
        float delta;
        float expected;
    };
    // Sums are rounded to one decimal and held between 0.2 and 5.0: 1.25 + 0.1 = 1.35 becomes 1.4,
    // 4.95 + 0.1 = 5.05 is cut to 5.0, and 0.2 - 0.1 = 0.1 is raised back to 0.2.
    for (const Case& c : {Case{1.0f, 0.1f, 1.1f}, Case{1.0f, -0.1f, 0.9f}, Case{1.25f, 0.1f, 1.4f},
                          Case{4.95f, 0.1f, 5.0f}, Case{5.0f, 0.1f, 5.0f}, Case{0.2f, -0.1f, 0.2f},
                          Case{0.3f, -0.1f, 0.2f}, Case{0.7f, 0.1f, 0.8f}}) {
        EXPECT_FLOAT_EQ(zoom_step(c.zoom, c.delta), c.expected) << c.zoom << " + " << c.delta;
    }
}

TEST(WorkspaceMenu, ZoomEntriesKeepTheMenuOpenAndRebuildTheFonts) {
    WorkspaceFixture f;
    f.frame();
    f.open_menu("View");
    f.click("Zoom in");
    EXPECT_FLOAT_EQ(f.gui.ui().zoom_factor(), 1.1f);
    // View is not opened again here, so this click can land only if the first one left the menu
    // open.
    f.click("Zoom in");
    // Another frame is drawn before the font scale is read, while the zoom factor alone was
    // readable straight after the click above.
    f.frame();
    EXPECT_FLOAT_EQ(f.gui.ui().zoom_factor(), 1.2f);
    // Glyphs are rasterised again at the new scale, not stretched.
    EXPECT_FLOAT_EQ(f.gui.ui().fonts().raster_scale(), 1.2f);
    f.click("Zoom out");
    EXPECT_FLOAT_EQ(f.gui.ui().zoom_factor(), 1.1f);
    f.frame();
    EXPECT_TRUE(f.gui.find_item("Zoom out"));  // the menu stayed open

    // The keyboard takes the same steps, and the ends hold.
    f.gui.press_shortcut(ui::Modifier::Ctrl, SDL_SCANCODE_EQUALS, f.draw);
    EXPECT_FLOAT_EQ(f.gui.ui().zoom_factor(), 1.2f);
    f.gui.press_shortcut(ui::Modifier::Ctrl, SDL_SCANCODE_MINUS, f.draw);
    EXPECT_FLOAT_EQ(f.gui.ui().zoom_factor(), 1.1f);
    // Starting on the lower limit makes the next step try 0.1, which must be held at 0.2.
    f.gui.ui().set_zoom_factor(0.2f);
    f.gui.press_shortcut(ui::Modifier::Ctrl, SDL_SCANCODE_MINUS, f.draw);
    EXPECT_FLOAT_EQ(f.gui.ui().zoom_factor(), 0.2f);
}

TEST(WorkspaceMenu, ThemeChoiceSwitchesTheStyleAndTheConfiguration) {
    WorkspaceFixture f;
    f.frame();
    // The theme starts light, so choosing "Dark" is a real change.
    EXPECT_FALSE(f.gui.ui().dark_mode());
    f.open_menu("View", "Theme");
    ASSERT_TRUE(f.gui.find_item("Light"));
    f.click("Dark");
    EXPECT_EQ(f.ctx().config->theme, TrelvikTheme::Dark);
    EXPECT_TRUE(f.gui.ui().dark_mode());
    f.frame();
    EXPECT_FALSE(f.gui.find_item("Dark"));  // the menu closed
    // The whole dark style is in place: no colour of the menu's scope leaked into it.
    const ImGuiStyle expected = style::dark_style();
    // ImGui's PushStyleColor saves the old colour and PopStyleColor writes it back. If the style
    // were replaced while the menu still had colours pushed, the pop would put light values into
    // the dark style. Comparing each slot exactly finds this, and the failure names the slot.
    for (int slot = 0; slot < ImGuiCol_COUNT; ++slot) {
        const ImVec4& got = ImGui::GetStyle().Colors[slot];
        const ImVec4& want = expected.Colors[slot];
        EXPECT_TRUE(got.x == want.x && got.y == want.y && got.z == want.z && got.w == want.w)
            << ImGui::GetStyleColorName(slot);
    }

    f.open_menu("View", "Theme");
    f.click("Light");
    EXPECT_EQ(f.ctx().config->theme, TrelvikTheme::Light);
    EXPECT_FALSE(f.gui.ui().dark_mode());
}

// As at start-up, over a storage file: Exit publishes Quit, the window closes, and the save
// that follows stores the theme chosen in the menu.
TEST(WorkspaceMenu, ExitQuitsAndTheSaveKeepsTheTheme) {
    // Locals are destroyed in reverse order, so the directory outlives the storage, and the
    // storage outlives the application that was given its address.
    TempDir dir;
    GuiHarness gui;
    auto storage = ui::KeyValueStorage::empty(dir.path() / STORAGE_FILE_NAME);
    ui::CreationContext creation{gui.ui(), &storage};
    auto created = create_app(creation, {});
    ASSERT_TRUE(created) << created.error().to_string();
    // This reference points into what `created` holds, so `created` must stay alive for the whole
    // test.
    LogViewerApp& app = **created;
    Subscription listener = app.ctx().subscribe_updates();
    const GuiHarness::Draw draw = [&] { app.update(gui.ui()); };
    gui.frame(draw);
    ASSERT_TRUE(gui.click_item("View", draw));
    // A frame follows each click that opens a menu, so that its entries are drawn before the next
    // one is looked for.
    gui.frame(draw);
    ASSERT_TRUE(gui.click_item("Theme", draw));
    gui.frame(draw);
    ASSERT_TRUE(gui.click_item("Dark", draw));

    ASSERT_TRUE(gui.click_item("File", draw));
    gui.frame(draw);
    ASSERT_TRUE(gui.click_item("Exit", draw));
    // The listener was there before the theme was chosen, so this exact list shows that the choice
    // published nothing.
    EXPECT_EQ(drain(listener), std::vector<std::string>{"Quit"});
    // The close request is read from the frame drawn after the click on "Exit".
    EXPECT_TRUE(gui.frame(draw).close);
    app.save(storage);
    // The theme is checked by decoding the stored string, not by asking the live configuration, so
    // the test covers encoding and the key as well.
    const auto saved = decode_config(*storage.get_string(CONFIG_KEY));
    ASSERT_TRUE(saved) << saved.error().to_string();
    EXPECT_EQ(saved->theme, TrelvikTheme::Dark);
}

}  // namespace
}  // namespace trelvik::testing
