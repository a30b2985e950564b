#pragma once
// Native GTK file choosers. The open dialog is modal: the GUI thread waits in it until the user
// closes it. The save dialog runs beside the frame loop, which pumps GTK's events while it is
// open. GUI thread only.
#include <filesystem>
#include <memory>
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

// A save dialog that does not hold the frame loop: it shows at once, and each frame's `poll`
// handles GTK's events until the user closes it. Enter in its name field saves.
class SaveDialog {
public:
    // The dialog for a file to write, as pick_file_to_save describes it, shown; an error when GTK
    // cannot start.
    static Result<std::unique_ptr<SaveDialog>> open(const std::vector<FileFilter>& filters,
                                                    std::optional<DialogChoice> choice = {});
    ~SaveDialog();
    SaveDialog(const SaveDialog&) = delete;
    SaveDialog& operator=(const SaveDialog&) = delete;

    // Handles the events GTK has; none while the dialog is open, then the chosen file (none when
    // cancelled). Once answered, the dialog is gone.
    std::optional<std::optional<std::filesystem::path>> poll();
    // The choice as the user left it, once the dialog was accepted.
    const std::optional<DialogChoice>& choice() const { return choice_; }
    // Brings the dialog to the front again.
    void present();

    struct State;  // shared with GTK's signal handler

private:
    SaveDialog() = default;
    std::unique_ptr<State> state_;
    std::optional<DialogChoice> choice_;
};

}  // namespace trelvik::ui
