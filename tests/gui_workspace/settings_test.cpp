// The Settings window: opened from Help, edits kept in a buffer, "Save" writes the proxy
// settings and says so, "Close" drops edits, the close control keeps them.
#include "app/settings_view.hpp"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include "workspace_fixture.hpp"

namespace trelvik::testing {
namespace {

// Steps shared by the window tests. GoogleTest builds a new object for each test, so none sees
// another's stored settings, buffer or toasts.
class SettingsWindow : public ::testing::Test {
protected:
    // The first frame draws the menu bar to click on, the last one draws the window so its items
    // can be found. A fatal failure here returns from this helper only; the calling test runs on.
    void open_settings() {
        f.frame();
        f.open_menu("Help");
        f.click("Settings");
        f.frame();
        ASSERT_TRUE(f.gui.find_item("##proxy_url")) << "the Settings window is not shown";
    }

    void type_url(const std::string& text) {
        f.click("##proxy_url");
        f.gui.key_down(SDL_SCANCODE_END);
        f.frame();
        f.gui.key_up(SDL_SCANCODE_END);
        f.gui.type_text(text);
        f.frame();
    }

    // The window's own close control: the first item of the window, in its title bar.
    void close_with_control() {
        const auto field = f.gui.find_item("##proxy_url");
        for (const ItemInfo& item : f.gui.items()) {
            if (item.window != "Settings") continue;
            // The item must lie wholly above the URL field. Without this check, a window lacking
            // the control would have its first body item clicked instead.
            ASSERT_TRUE(field && item.max.y < field->min.y) << "no close control";
            f.gui.click(item.center(), f.draw);
            return;
        }
        ADD_FAILURE() << "no close control";
    }

    const SettingsView& settings() { return f.workspace().settings_view(); }
    // Looks the value up anew on each call, so a check after a click sees the change. It is empty
    // until something is saved.
    const std::optional<ProxyConfig>& stored() { return f.ctx().config->proxy_config; }

    WorkspaceFixture f;
};

TEST_F(SettingsWindow, OpensCentredShowingTheStoredValues) {
    open_settings();
    const std::string text = f.frame_text();
    for (const char* label : {"Proxy configuration", "Proxy URL", "Use proxy"})
        EXPECT_NE(text.find(label), std::string::npos) << label;
    ImGuiWindow* window = ImGui::FindWindowByName("Settings");
    ASSERT_TRUE(window);
    // The window is centred on (800, 400), so its top left corner lies half its width and height
    // before that point.
    EXPECT_FLOAT_EQ(window->Pos.x, 800 - SettingsView::WIDTH / 2);
    EXPECT_FLOAT_EQ(window->Pos.y, 400 - SettingsView::HEIGHT / 2);
    EXPECT_LT(f.gui.find_item("Close")->min.x, f.gui.find_item("Save")->min.x);
}

TEST_F(SettingsWindow, SavingEmptyValuesStoresThemAsPresent) {
    ASSERT_FALSE(stored());
    open_settings();
    f.click("Save");
    // An optional equals a plain value only if it holds one, so this tells a saved blank entry
    // from the absent one asserted above.
    EXPECT_EQ(stored(), (ProxyConfig{false, ""}));
    EXPECT_FALSE(settings().is_open());
    ASSERT_EQ(f.ctx().toasts.items().size(), 1u);
    const ui::Toast& toast = f.ctx().toasts.items().front();
    EXPECT_EQ(toast.text, "Settings saved");
    EXPECT_EQ(toast.kind, ui::ToastKind::Success);
    EXPECT_DOUBLE_EQ(toast.duration, 3.5);
}

TEST_F(SettingsWindow, CloseDropsUnsavedEdits) {
    open_settings();
    type_url("http://old:3128");
    f.click("##use_proxy");
    f.click("Save");

    open_settings();
    type_url("/new");
    // The first save left the proxy on, so this click turns it off; now both fields of the buffer
    // differ from the stored ones.
    f.click("##use_proxy");
    EXPECT_EQ(settings().buffer(), (ProxyConfig{false, "http://old:3128/new"}));
    f.click("Close");
    EXPECT_FALSE(settings().is_open());
    // "Close" goes back to the last saved values, not to blank ones.
    EXPECT_EQ(settings().buffer(), (ProxyConfig{true, "http://old:3128"}));
    EXPECT_EQ(stored(), (ProxyConfig{true, "http://old:3128"}));
    EXPECT_EQ(f.ctx().toasts.items().size(), 1u);  // only the first save's

    open_settings();
    EXPECT_EQ(settings().buffer(), (ProxyConfig{true, "http://old:3128"}));
}

TEST(SettingsView, TheBufferStartsFromTheStoredValues) {
    EXPECT_EQ(SettingsView(ProxyConfig{true, "http://p:1"}).buffer(),
              (ProxyConfig{true, "http://p:1"}));
    EXPECT_EQ(SettingsView(std::nullopt).buffer(), (ProxyConfig{false, ""}));
}

TEST_F(SettingsWindow, TheCloseControlKeepsEditsWithoutSaving) {
    open_settings();
    type_url("http://proxy:8080");
    close_with_control();
    EXPECT_FALSE(settings().is_open());
    // Typed text reaches the configuration only through "Save"; the control just hides the window
    // and leaves the buffer alone.
    EXPECT_FALSE(stored());
    EXPECT_EQ(f.frame_text().find("Proxy configuration"), std::string::npos);

    open_settings();
    EXPECT_EQ(settings().buffer().proxy_url, "http://proxy:8080");
    EXPECT_FALSE(stored());
}

TEST_F(SettingsWindow, SavingTwiceToastsTwiceAndKeepsTheSecondValue) {
    open_settings();
    type_url("http://first:1");
    f.click("Save");
    open_settings();
    f.click("##proxy_url");
    f.gui.set_modifiers(true);
    f.gui.key_down(SDL_SCANCODE_A);  // select all, then replace
    f.frame();
    f.gui.key_up(SDL_SCANCODE_A);
    // The modifier is let go before typing, so that the text arrives as characters that replace
    // the selection.
    f.gui.set_modifiers(false);
    f.gui.type_text("http://second:2");
    f.frame();
    f.click("##use_proxy");
    f.click("Save");
    EXPECT_EQ(stored(), (ProxyConfig{true, "http://second:2"}));
    // The second toast is added beside the first and does not replace it.
    ASSERT_EQ(f.ctx().toasts.items().size(), 2u);
    for (const ui::Toast& toast : f.ctx().toasts.items()) EXPECT_EQ(toast.text, "Settings saved");
}

TEST_F(SettingsWindow, ReopeningRecentresAMovedWindow) {
    open_settings();
    // ImGui keeps a window's object after it stops being drawn, so this pointer stays good across
    // the close and reopen below.
    ImGuiWindow* window = ImGui::FindWindowByName("Settings");
    ASSERT_TRUE(window);
    ImGui::SetWindowPos("Settings", ImVec2(10, 10));
    f.frame();
    EXPECT_FLOAT_EQ(window->Pos.x, 10);  // the user may move it while it is open
    f.click("Close");
    open_settings();
    // Centring happens on opening, not on each frame, or the move above would have been undone.
    EXPECT_FLOAT_EQ(window->Pos.x, 800 - SettingsView::WIDTH / 2);
}

}  // namespace
}  // namespace trelvik::testing
