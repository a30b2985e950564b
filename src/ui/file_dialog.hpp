#pragma once
// Native GTK file choosers. The open dialog is modal: the GUI thread waits in it until the user
// closes it. The save dialog runs beside the frame loop, which pumps GTK's events on a timer of
// its own while one is open (pump_save_dialogs), however seldom frames are drawn. GUI thread only.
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

// A save dialog that does not hold the frame loop: it shows at once, the run loop pumps its
// events, and each frame's `poll` tells whether the user has closed it. Enter in its name field
// saves.
class SaveDialog {
public:
    // The dialog for a file to write, shown, with the given file types (the first is selected)
    // and no title or suggested name; it asks before replacing an existing file, and offers
    // `choice` when given. An error when GTK cannot start.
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
    void close();
    std::unique_ptr<State> state_;
    std::optional<DialogChoice> choice_;
};

// Whether a save dialog is open: the run loop then pumps GTK's events every few hundredths of a
// second.
bool save_dialogs_open();
// Handles the events GTK has for the open save dialogs, drawing no frame; true when one was
// answered (its owner's next `poll` takes the answer). Events after an answer wait for it.
bool pump_save_dialogs();

}  // namespace trelvik::ui
