// The folder a file dialog opens in. A dialog told to open a folder that
// does not exist shows it empty and keeps it as the last folder visited,
// which every later dialog of the user then opens in (the history in
// ~/.config/QtProject.conf names folders long deleted). Header only: the
// self-extractors' windows use it without linking the platform layer.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace qm::platform {

// `path` when it names a folder, else its nearest parent that exists (a
// destination file not yet written, a folder still to be made); relative
// paths start from the working folder. Empty when `path` is empty or no
// part of it exists: the dialog then keeps its own choice.
inline std::string StartFolder(const std::string& path) {
    if (path.empty()) return {};
    std::error_code ec;
    std::filesystem::path folder = std::filesystem::absolute(path, ec).lexically_normal();
    if (ec) return {};
    while (!std::filesystem::is_directory(folder, ec)) {
        if (!folder.has_relative_path()) return {};
        folder = folder.parent_path();
    }
    return folder.string();
}

}  // namespace qm::platform
