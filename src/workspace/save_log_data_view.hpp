#pragma once
// Saving a log to a text file: the content of each line and a line feed, in the list's order;
// every line of `log_data`, or (a choice in the dialog) only the lines the log shows, without
// those its facet and exclude filters hide. `save` asks for the file on the GUI thread (the
// native dialog runs beside the frame loop, which `poll` keeps pumping) and creates it; the
// writing runs on a detached thread of its own, one per save, that reports only to the
// program's log. The job copies the line handles under the list's read lock
// and writes them after releasing it, so a busy log keeps taking lines while a large save runs.
// `save` is GUI thread only; a job touches nothing but its file and the list.
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "base/result.hpp"
#include "processing/log_list.hpp"
#include "ui/file_dialog.hpp"

namespace trelvik {

// Which lines a save writes.
enum class SaveLines { All, Shown };

// The file chosen in the save dialog and the lines to write into it.
struct SaveTarget {
    SaveTarget(std::filesystem::path path, SaveLines lines = SaveLines::All)  // NOLINT: implicit
        : path(std::move(path)), lines(lines) {}
    std::filesystem::path path;
    SaveLines lines;
};

class SaveLogDataView {
public:
    using LineTaker = std::function<std::vector<LogDataRef>()>;
    // Asks the user for the file: the chosen file and lines, nothing when cancelled, or why no
    // dialog could be shown.
    using PickFile = std::function<Result<std::optional<SaveTarget>>()>;

    // The file-type filter of the save dialog.
    static constexpr const char* FILTER_NAME = "Logfile";
    static constexpr const char* FILTER_EXTENSION = "log";
    // The dialog's choice of lines; all lines are offered first.
    static constexpr const char* LINES_CHOICE = "Lines:";
    static constexpr const char* ALL_LINES = "All lines";
    static constexpr const char* SHOWN_LINES = "Shown lines";

    // With the native save dialog.
    SaveLogDataView() = default;
    explicit SaveLogDataView(PickFile pick) : pick_(std::move(pick)) {}

    // Asks for a file and starts a save job of every line `all_lines` gives into it, or of
    // those `shown_lines` gives when the user chose the shown lines (all lines when it is
    // empty). Cancelling does nothing; a file that cannot be created is logged and nothing is
    // saved. The native dialog only opens here (a second request brings it to the front); its
    // answer is carried out by `poll`. A PickFile answers at once.
    void save(LineTaker all_lines, LineTaker shown_lines = nullptr);
    // Once a frame: handles the open dialog's events, and carries out its answer when the user
    // closed it. True while the dialog is open.
    bool poll();
    bool dialog_open() const { return dialog_ != nullptr; }

    void set_pick_file(PickFile pick) { pick_ = std::move(pick); }

private:
    // Starts the job for the chosen file, with the lines chosen.
    void carry_out(const SaveTarget& target);

    PickFile pick_;  // none: the native dialog
    std::unique_ptr<ui::SaveDialog> dialog_;
    LineTaker all_lines_;
    LineTaker shown_lines_;
};

// Creates (or truncates) the file at `path` and starts the save job on a thread of its own.
// False, with "Failed to write file: " and the reason logged, when the file cannot be created.
// `take_lines` runs on the job's thread.
bool start_save_job(const std::filesystem::path& path, SaveLogDataView::LineTaker take_lines);

}  // namespace trelvik
