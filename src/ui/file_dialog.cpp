#include "ui/file_dialog.hpp"

#include <gtk/gtk.h>

#include <cstdlib>

namespace trelvik::ui {
namespace {

// GTK is started on first use; it must not change the process locale, which the program's
// number and time formatting rely on.
Status ensure_gtk() {
    static const bool started = [] {
        gtk_disable_setlocale();
        return gtk_init_check(nullptr, nullptr) != FALSE;
    }();
    if (!started) return make_error("Failed to open the file dialog: GTK cannot start");
    return {};
}

// Lets GTK finish closing the dialog before control returns to the frame loop.
void drain_gtk_events() {
    while (gtk_events_pending()) gtk_main_iteration();
}

// Without a window manager nobody hands a new window the keyboard, so the dialog takes it
// itself once it is shown; typing a path then reaches its name field.
gboolean take_focus(GtkWidget* widget, GdkEvent*, gpointer) {
    gtk_window_present_with_time(GTK_WINDOW(widget), GDK_CURRENT_TIME);
    return FALSE;
}

constexpr const char* CHOICE_ID = "choice";

// GTK's state is the process's: the save dialogs open and whether one was answered since the
// last pump are kept beside it. GUI thread only.
struct SaveDialogs {
    int open = 0;
    bool answered = false;
};
SaveDialogs& save_dialogs() {
    static SaveDialogs dialogs;
    return dialogs;
}

// Offers `choice` in the dialog, its options by their index.
void add_choice(GtkWidget* dialog, const DialogChoice& choice) {
    std::vector<std::string> ids;
    for (size_t i = 0; i < choice.options.size(); ++i) ids.push_back(std::to_string(i));
    std::vector<const char*> id_texts;
    std::vector<const char*> labels;
    for (size_t i = 0; i < ids.size(); ++i) {
        id_texts.push_back(ids[i].c_str());
        labels.push_back(choice.options[i].c_str());
    }
    id_texts.push_back(nullptr);
    labels.push_back(nullptr);
    gtk_file_chooser_add_choice(GTK_FILE_CHOOSER(dialog), CHOICE_ID, choice.label.c_str(),
                                id_texts.data(), labels.data());
    gtk_file_chooser_set_choice(GTK_FILE_CHOOSER(dialog), CHOICE_ID,
                                std::to_string(choice.selected).c_str());
}

// The option the user left chosen, read before the dialog goes.
void read_choice(GtkWidget* dialog, DialogChoice& choice) {
    const char* id = gtk_file_chooser_get_choice(GTK_FILE_CHOOSER(dialog), CHOICE_ID);
    if (!id) return;
    const size_t index = std::strtoul(id, nullptr, 10);
    if (index < choice.options.size()) choice.selected = index;
}

// Runs the dialog; the chosen files, none when it was cancelled.
std::vector<std::filesystem::path> run_chooser(GtkWidget* dialog) {
    g_signal_connect(dialog, "map-event", G_CALLBACK(take_focus), nullptr);
    // Enter in the name or location field then accepts, as it does in other programs.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    std::vector<std::filesystem::path> chosen;
    if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
        GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
        for (GSList* item = names; item; item = item->next) {
            chosen.emplace_back(static_cast<char*>(item->data));
            g_free(item->data);
        }
        g_slist_free(names);
    }
    gtk_widget_destroy(dialog);
    drain_gtk_events();
    return chosen;
}

}  // namespace

Result<std::vector<std::filesystem::path>> pick_files_to_open(const std::string& title) {
    if (auto started = ensure_gtk(); !started) return std::unexpected(started.error());
    GtkWidget* dialog = gtk_file_chooser_dialog_new(
        title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel", GTK_RESPONSE_CANCEL,
        "_Open", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), TRUE);
    return run_chooser(dialog);
}

struct SaveDialog::State {
    GtkWidget* dialog = nullptr;
    std::optional<int> response;  // set by the "response" signal
};

namespace {

void on_response(GtkDialog*, gint response, gpointer data) {
    static_cast<SaveDialog::State*>(data)->response = response;
    save_dialogs().answered = true;
}

}  // namespace

Result<std::unique_ptr<SaveDialog>> SaveDialog::open(const std::vector<FileFilter>& filters,
                                                     std::optional<DialogChoice> choice) {
    if (auto started = ensure_gtk(); !started) return std::unexpected(started.error());
    std::unique_ptr<SaveDialog> opened(new SaveDialog());
    opened->state_ = std::make_unique<State>();
    opened->choice_ = std::move(choice);
    GtkWidget* dialog = gtk_file_chooser_dialog_new(nullptr, nullptr, GTK_FILE_CHOOSER_ACTION_SAVE,
                                                    "_Cancel", GTK_RESPONSE_CANCEL, "_Save",
                                                    GTK_RESPONSE_ACCEPT, nullptr);
    opened->state_->dialog = dialog;
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(dialog), TRUE);
    for (const FileFilter& filter : filters) {
        GtkFileFilter* gtk_filter = gtk_file_filter_new();  // owned by the dialog once added
        gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
        for (const std::string& pattern : filter.patterns)
            gtk_file_filter_add_pattern(gtk_filter, pattern.c_str());
        gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), gtk_filter);
    }
    if (opened->choice_) add_choice(dialog, *opened->choice_);
    g_signal_connect(dialog, "map-event", G_CALLBACK(take_focus), nullptr);
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), opened->state_.get());
    // Enter in the name or location field accepts, as it does in other programs.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    gtk_widget_show_all(dialog);
    ++save_dialogs().open;
    return opened;
}

SaveDialog::~SaveDialog() {
    if (state_ && state_->dialog) close();
}

void SaveDialog::close() {
    gtk_widget_destroy(state_->dialog);
    state_->dialog = nullptr;
    --save_dialogs().open;
    drain_gtk_events();
    save_dialogs().answered = false;
}

void SaveDialog::present() {
    if (state_ && state_->dialog) gtk_window_present(GTK_WINDOW(state_->dialog));
}

std::optional<std::optional<std::filesystem::path>> SaveDialog::poll() {
    if (!state_->dialog) return std::optional<std::filesystem::path>();
    while (gtk_events_pending() && !state_->response) gtk_main_iteration_do(FALSE);
    if (!state_->response) return std::nullopt;
    std::optional<std::filesystem::path> chosen;
    // GTK_RESPONSE_DELETE_EVENT (the window closed) and Cancel choose nothing.
    if (*state_->response == GTK_RESPONSE_ACCEPT) {
        if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(state_->dialog))) {
            chosen = std::filesystem::path(name);
            g_free(name);
        }
        if (choice_) read_choice(state_->dialog, *choice_);
    }
    close();
    return chosen;
}

bool save_dialogs_open() { return save_dialogs().open > 0; }

bool pump_save_dialogs() {
    SaveDialogs& dialogs = save_dialogs();
    if (dialogs.open == 0) return false;
    while (!dialogs.answered && gtk_events_pending()) gtk_main_iteration_do(FALSE);
    return dialogs.answered;
}

}  // namespace trelvik::ui
