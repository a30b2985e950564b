/*
 * Starts xdg-open as a child process that a detached thread waits for, and passes clipboard text
 * through ImGui.
 */
#include "ui/desktop.hpp"

#include <imgui.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <thread>
#include <vector>

extern char** environ;

namespace trelvik::ui {

Status open_url(std::string_view url) {
    if (url.empty()) return make_error("Failed to open URL: the URL is empty");
    if (url.front() == '-') return make_error("Failed to open URL: it starts with '-'");
    std::string program = "xdg-open";
    // An owned copy, because a string_view need not end in a null byte and argv takes mutable
    // pointers.
    std::string argument(url);
    std::vector<char*> argv{program.data(), argument.data(), nullptr};
    pid_t pid = 0;
    // The error number is the return value, not errno.
    const int rc = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
    if (rc != 0) {
        return make_error("Failed to open URL: cannot start xdg-open: " +
                          std::string(std::strerror(rc)));
    }
    // xdg-open returns quickly; reap it without holding anyone up.
    std::thread([pid] {
        int status = 0;
        // A signal can interrupt the wait, so EINTR retries; other errors end it.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return {};
}

void copy_to_clipboard(const std::string& text) { ImGui::SetClipboardText(text.c_str()); }

std::string clipboard_text() {
    const char* text = ImGui::GetClipboardText();
    // Constructing a std::string from null is undefined, so null becomes empty text.
    return text ? std::string(text) : std::string();
}

}  // namespace trelvik::ui
