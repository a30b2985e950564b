/*
 * Shows a notice about another available version, based on the finished update check. show() draws
 * nothing until the promise holds a successful reply, nor when that version was skipped, equals
 * ours or the window was dismissed. A skip is recorded in the configuration, while dismissal lives
 * only in this object.
 */
#include "app/update_notifier.hpp"

#include <cstdlib>

#include "app/util.hpp"
#include "base/log.hpp"
#include "ui/desktop.hpp"

namespace trelvik {
namespace {

constexpr float BUTTON_ROW_SPACE = 5;

constexpr auto logger = logging::module_logger<"trelvik::update_notifier">;

}  // namespace

std::string download_page_url() {
    // getenv returns null for an unset variable, which must not reach the string constructor.
    const char* url = std::getenv("TRELVIK_DOWNLOAD_URL");
    return url ? std::string(url) : std::string();
}

void download_link(const ui::UiContext& ui, const std::string& version) {
    const std::string text = "Download version: " + version;
    const std::string url = download_page_url();
    if (url.empty()) {
        ImGui::TextUnformatted(text.c_str());
        return;
    }
    // True only in the frame of the click, so one click opens the page once.
    if (!util::hyperlink(ui, text.c_str())) return;
    if (auto opened = ui::open_url(url); !opened)
        SPDLOG_LOGGER_WARN(logger(), "Could not open the download page: {}",
                           opened.error().to_string());
}

void UpdateNotifier::show(ui::UiContext& ui, AppConfig& config) {
    const Result<UpdateCheckResponse>* result = promise_.ready();
    // Null means there is no result yet; a failed check shows the user nothing.
    if (!result || !*result || !open_) return;
    const UpdateCheckResponse& reply = **result;
    const std::string& version = reply.current;
    if (config.suppress_version_check && config.suppress_version_check->contains(version)) return;
    // Tests equality only; versions are not ordered.
    if (version == APP_VERSION) return;

    ImGui::SetNextWindowPos(util::get_wnd_center_pos(WIDTH, HEIGHT).pos, ImGuiCond_Appearing);
    const ImGuiWindowFlags flags = ImGuiWindowFlags_AlwaysAutoResize |
                                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings;
    if (ImGui::Begin("New version available", &open_, flags)) {
        if (reply.msg) ImGui::TextUnformatted(reply.msg->c_str());
        download_link(ui, version);
        {
            ui::ScopedFont small(ui.fonts(), ui::TextStyle::Small);
            const std::string current = "(Your current version is: " +
                                        std::string(APP_VERSION) + ")";
            ImGui::TextUnformatted(current.c_str());
        }
        ImGui::Dummy(ImVec2(0, BUTTON_ROW_SPACE));
        if (ImGui::Button("Skip this version")) {
            // The set is optional and must exist before the insert.
            if (!config.suppress_version_check) config.suppress_version_check.emplace();
            config.suppress_version_check->insert(version);
            open_ = false;
        }
        ImGui::SameLine();
        // Writes nothing to the configuration, so a later run can show the notice again.
        if (ImGui::Button("Remind me later")) open_ = false;
    }
    ImGui::End();
}

}  // namespace trelvik
