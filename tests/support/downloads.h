#pragma once
// Points the process's Downloads folder at a folder of the test through user-dirs.dirs in the
// user's settings folder, which the test main keeps private to the test process. GLib reads
// that file once per process, so each change reloads it.
#include <glib.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace velmor::test {

class UserDirs {
public:
    explicit UserDirs(const std::string& lines) {
        std::filesystem::create_directories(file_.parent_path());
        write_all(file_, lines);
        g_reload_user_special_dirs_cache();
    }
    ~UserDirs() {
        std::filesystem::remove(file_);
        g_reload_user_special_dirs_cache();
    }
    UserDirs(const UserDirs&) = delete;
    UserDirs& operator=(const UserDirs&) = delete;

    static std::string download_line(const std::filesystem::path& folder) {
        return "XDG_DOWNLOAD_DIR=\"" + folder.string() + "\"\n";
    }

private:
    std::filesystem::path file_ = std::filesystem::path(g_get_user_config_dir()) / "user-dirs.dirs";
};

// A fresh Downloads folder for one test.
class DownloadsFolder {
public:
    DownloadsFolder() { std::filesystem::create_directories(path_); }
    const std::filesystem::path& path() const { return path_; }

private:
    TempDir temp_;
    std::filesystem::path path_ = temp_ / "Downloads";
    UserDirs dirs_{UserDirs::download_line(path_)};
};

}  // namespace velmor::test
