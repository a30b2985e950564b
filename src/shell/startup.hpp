#pragma once
// Creation of the application object, called once by the run loop before the first frame.
// GUI thread only.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/log_viewer_app.hpp"
#include "base/result.hpp"
#include "ui/native_window.hpp"

namespace trelvik {

// The storage file's name in the per-user data directory, and the suffix of the file beside it
// that keeps a stored configuration which could not be decoded.
inline constexpr const char* STORAGE_FILE_NAME = "storage.json";
inline constexpr const char* CONFIG_BACKUP_SUFFIX = ".config-backup";

// The namespace list's share of the side tree's height; the pod list has the default 1.0.
inline constexpr float SIDE_TREE_NAMESPACE_SHARE = 0.5f;

// The side tree: the namespace list above the pod list, each with a fresh subscription; when no
// kubeconfig file exists, one pane that says so and where it looked.
TileTree<SidePane> make_side_tree(AppCtx& ctx);

// Loads the configuration, installs fonts and styles, creates the services, the bus and the
// views, publishes OpenFile for `files` (one tab, merged; those of `writer_ends`, standard
// input's spool, followed until their writer has finished), and returns the application object.
Result<std::unique_ptr<LogViewerApp>> create_app(ui::CreationContext& creation,
                                                 const std::vector<std::string>& files,
                                                 WriterEnds writer_ends = {});

}  // namespace trelvik
