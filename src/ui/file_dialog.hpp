#pragma once
// Native GTK file choosers. They are modal: the GUI thread waits in them until the user closes
// them. GUI thread only.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace trelvik::ui {

// A file-type choice of a dialog: its name and the glob patterns it shows ("*.log").
struct FileFilter {
    std::string name;
    std::vector<std::string> patterns;
};

// A choice among a few options offered in a dialog beside its file name ("Lines: All lines /
// Shown lines"); `selected` is the option shown first and, once the dialog is accepted, the one
// the user left chosen.
struct DialogChoice {
    std::string label;
    std::vector<std::string> options;
    size_t selected = 0;
};

// The chosen files (several may be picked), none when the user cancelled, or an error when GTK
// cannot start. Enter accepts the dialog, also after typing a path.
Result<std::vector<std::filesystem::path>> pick_files_to_open(const std::string& title);
// As above, for a file to write, with the given file types (the first is selected) and no title
// or suggested name; asks before replacing an existing file. With `choice`, the dialog offers it.
Result<std::optional<std::filesystem::path>> pick_file_to_save(
    const std::vector<FileFilter>& filters, DialogChoice* choice = nullptr);

}  // namespace trelvik::ui
