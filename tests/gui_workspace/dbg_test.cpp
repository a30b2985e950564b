/*
 * Prints the screen rectangles of the menu bar entries and of items in the File, View and Theme
 * menus, opening each menu through the fixture first; it expects nothing, so its output is meant
 * for reading.
 */
#include <gtest/gtest.h>
#include "workspace_fixture.hpp"
namespace trelvik::testing {
TEST(Dbg, Pos) {
    WorkspaceFixture f;
    f.frame();
    for (auto m : {"File", "View", "Help"}) { auto i = f.gui.find_item(m); printf("%s %.0f,%.0f-%.0f,%.0f\n", m, i->min.x, i->min.y, i->max.x, i->max.y); }
    f.open_menu("File");
    for (auto m : {"Open file", "Close active tab", "Exit"}) { auto i = f.gui.find_item(m); printf("%s %.0f,%.0f-%.0f,%.0f\n", m, i->min.x, i->min.y, i->max.x, i->max.y); }
    f.gui.press_shortcut(ui::Modifier::None, SDL_SCANCODE_ESCAPE, f.draw);
    f.open_menu("View", "Theme");
    for (auto m : {"Zoom in", "Zoom out", "Theme", "Dark", "Light"}) { auto i = f.gui.find_item(m); printf("%s %.0f,%.0f-%.0f,%.0f\n", m, i->min.x, i->min.y, i->max.x, i->max.y); }
}
}
