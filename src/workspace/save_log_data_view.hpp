#pragma once
// Saving every line of a log to a text file: the content of each line of `log_data` (never the
// filtered list) and a line feed, in the list's order. `save` asks for the file on the GUI
// thread and creates it; the writing runs on a detached thread of its own, one per save, that
// reports only to the program's log. The job copies the line handles under the list's read lock
// and writes them after releasing it, so a busy log keeps taking lines while a large save runs.
// `save` is GUI thread only; a job touches nothing but its file and the list.
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "base/result.hpp"
#include "processing/log_list.hpp"

namespace trelvik {

class SaveLogDataView {
public:
    // Asks the user for the file: the chosen path, nothing when cancelled, or why no dialog
    // could be shown.
    using LineTaker = std::function<std::vector<LogDataRef>()>;
    using PickFile = std::function<Result<std::optional<std::filesystem::path>>()>;

    // The file-type filter of the save dialog.
    static constexpr const char* FILTER_NAME = "Logfile";
    static constexpr const char* FILTER_EXTENSION = "log";

    // With the native save dialog.
    SaveLogDataView();
    explicit SaveLogDataView(PickFile pick) : pick_(std::move(pick)) {}

    // Asks for a file (modal) and starts a save job of every line `take_lines` gives into it.
    // Cancelling does nothing; a file that cannot be created is logged and nothing is saved.
    void save(LineTaker take_lines);

    void set_pick_file(PickFile pick) { pick_ = std::move(pick); }

private:
    PickFile pick_;
};

// Creates (or truncates) the file at `path` and starts the save job on a thread of its own.
// False, with "Failed to write file: " and the reason logged, when the file cannot be created.
// `take_lines` runs on the job's thread.
bool start_save_job(const std::filesystem::path& path, SaveLogDataView::LineTaker take_lines);

}  // namespace trelvik
