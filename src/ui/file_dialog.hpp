#pragma once
// Native GTK file choosers. They are modal: the GUI thread waits in them until the user closes
// them. GUI thread only.
#include <filesystem>
#include <optional>
#include <string>

#include "base/result.hpp"

namespace trelvik::ui {

// The chosen file, nothing when the user cancelled, or an error when GTK cannot start.
Result<std::optional<std::filesystem::path>> pick_file_to_open(const std::string& title);
// As above; asks before replacing an existing file.
Result<std::optional<std::filesystem::path>> pick_file_to_save(const std::string& title,
                                                               const std::string& suggested_name);

}  // namespace trelvik::ui
