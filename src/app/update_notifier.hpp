#pragma once
// The new-version notice: shows "New version available" once the start-up update check reports
// a version other than ours that the user has not chosen to skip. Dismissed at most once per run.
// GUI thread only.
#include <string>

#include "app/app_view.hpp"
#include "runtime/promise.hpp"
#include "sources/update_check.hpp"

namespace trelvik {

// The download page, from TRELVIK_DOWNLOAD_URL; empty when unset.
std::string download_page_url();

// Draws "Download version: <v>" as a link to the download page, or as plain text when no
// download page is configured.
void download_link(const ui::UiContext& ui, const std::string& version);

class UpdateNotifier {
public:
    // The window is placed as a window of this size would be centred on the screen.
    static constexpr float WIDTH = 300;
    static constexpr float HEIGHT = 80;

    explicit UpdateNotifier(Promise<Result<UpdateCheckResponse>> promise)
        : promise_(std::move(promise)) {}

    // Draws the notice when it is due; "Skip this version" writes into `config`.
    void show(ui::UiContext& ui, AppConfig& config);
    bool is_open() const { return open_; }

private:
    Promise<Result<UpdateCheckResponse>> promise_;
    bool open_ = true;
};

}  // namespace trelvik
