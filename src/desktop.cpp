/*
 * Connects the program to the Linux desktop through GLib, GIO and libnotify: notifications, mailto
 * registration, opening addresses and showing saved files. Registration builds a desktop entry
 * from the program's own path and replaces the file in the applications folder; becoming the
 * default handler builds on that step. Revealing a file tries the file manager over the session
 * bus first and falls back to opening the folder. The calls that may block have spawn variants
 * that run them on a detached thread, where failures end up in the log at most.
 */
#include "desktop.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <glib.h>
#include <libnotify/notify.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <mutex>

#include "platform/dirs.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/threads.h"

namespace velmor::desktop {
namespace {

constexpr std::string_view target = "velmor_mail::desktop";
constexpr std::string_view mailto_type = "x-scheme-handler/mailto";
constexpr int file_manager_timeout_ms = 5000;

// Characters that force quoting of an Exec argument.
bool needs_quotes(std::string_view arg) {
    return arg.find_first_of(" \t\n\"'\\><~|&;$*?#()`") != std::string_view::npos;
}

// Percent signs are doubled so that they are not taken for field codes such as %u. The path /opt/a
// b/x$y becomes "/opt/a b/x\$y", with the quotes as part of the result.
std::string quote_argument(std::string_view arg) {
    std::string out;
    for (char c : arg) {
        if (c == '%') {
            out += "%%";
            continue;
        }
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
        out += c;
    }
    return needs_quotes(arg) ? "\"" + out + "\"" : out;
}

// The desktop file's own string escapes, applied after the Exec quoting.
std::string escape_string_value(std::string_view value) {
    std::string out;
    for (char c : value) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
    return out;
}

void log_error(std::string_view prefix, std::string_view detail) {
    log::info(target, std::string(prefix) + std::string(detail));
}

// The caller owns both the list and its strings, so both are freed here. The question goes to the
// notification server, so notify_init must have succeeded first.
bool server_reads_markup() {
    GList* caps = notify_get_server_caps();
    bool markup = false;
    for (GList* c = caps; c; c = c->next)
        if (g_strcmp0(static_cast<const char*>(c->data), "body-markup") == 0) markup = true;
    g_list_free_full(caps, g_free);
    return markup;
}

}  // namespace

void show_notification(const std::string& summary, const std::string& body) {
    static std::once_flag once;
    static bool ready = false;
    // Initialization is tried once per process. If it fails, later notifications are only logged
    // and never shown, as ready stays false.
    std::call_once(once, [] { ready = notify_init(std::string(application_name).c_str()); });
    if (!ready) {
        log_error("could not show a notification: ", "no notification service");
        return;
    }
    std::string text = notification_body(body, server_reads_markup());
    std::unique_ptr<NotifyNotification, decltype(&g_object_unref)> note(
        notify_notification_new(summary.c_str(), text.c_str(), nullptr), g_object_unref);
    notify_notification_set_app_name(note.get(), std::string(application_name).c_str());
    GError* error = nullptr;
    if (!notify_notification_show(note.get(), &error)) {
        log_error("could not show a notification: ", error ? error->message : "unknown error");
        if (error) g_error_free(error);
    }
}

namespace {

// Takes ownership of the error: the message is copied before the free, and the caller must not use
// the pointer afterwards. A null error gives a general text.
std::string error_text(GError* error) {
    std::string text = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return text;
}

// An empty result means failure, for example for a relative path, which has no file URI.
std::string file_uri(const std::filesystem::path& path) {
    char* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    std::string out = uri ? uri : "";
    g_free(uri);
    return out;
}

bool show_in_file_manager(const std::string& uri) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        log_error("could not reach the session bus: ", error_text(error));
        return false;
    }
    // The array ends with a null pointer because the ^as format finds its length that way. The
    // empty string after it fills the startup id that ShowItems expects.
    const char* uris[] = {uri.c_str(), nullptr};
    GVariant* reply =
        g_dbus_connection_call_sync(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                    "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""),
                                    nullptr, G_DBUS_CALL_FLAGS_NONE, file_manager_timeout_ms, nullptr, &error);
    // This gives back only the reference obtained above; the session bus connection is shared
    // within the process. The reply does not depend on it.
    g_object_unref(bus);
    if (!reply) {
        log_error("the file manager did not show the file: ", error_text(error));
        return false;
    }
    g_variant_unref(reply);
    return true;
}

}  // namespace

std::optional<std::filesystem::path> program_path() {
    // Inside an AppImage, /proc/self/exe points into a temporary mount that is gone after exit, so
    // an entry with that path would stop working. A relative value is ignored, as it would depend
    // on the working directory.
    if (const char* image = std::getenv("APPIMAGE"); image && image[0] == '/') return std::filesystem::path(image);
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || self.empty()) return std::nullopt;
    return self;
}

std::string exec_line(const std::filesystem::path& program) {
    // The %u is added after quoting; otherwise its percent sign would be doubled and the link
    // never passed on. The string escape comes last and doubles the backslashes that quoting
    // added, so x\$y becomes x\\$y.
    return escape_string_value(quote_argument(program.string()) + " %u");
}

std::string desktop_entry(const std::filesystem::path& program) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=" +
           std::string(application_name) +
           "\n"
           "Comment=Mail for Velmor mailboxes\n"
           "Exec=" +
           exec_line(program) +
           "\n"
           "Terminal=false\n"
           "Categories=Network;Email;\n"
           "MimeType=x-scheme-handler/mailto;\n";
}

std::error_code register_mailto_handler() {
    auto program = program_path();
    // Without a known program there is nothing to register, and that is not reported as an error.
    if (!program) return {};
    auto data = dirs::data_home();
    if (!data) return std::make_error_code(std::errc::no_such_file_or_directory);
    auto folder = *data / "applications";
    if (auto ec = files::create_private_folders(folder)) return ec;
    auto path = folder / desktop_file_name;
    auto temporary = path;
    // The temporary name ends in .tmp, not .desktop, so a half-written file is not taken for an
    // entry.
    temporary += ".tmp";
    return files::replace_file(path, temporary, desktop_entry(*program));
}

void spawn_mailto_registration() {
    // Registration is not essential; without a thread the program simply goes on.
    (void)threads::start_detached("mailto-register", [] {
        if (auto ec = register_mailto_handler()) log_error("could not register for mailto links: ", ec.message());
    });
}

bool open_url(std::string_view address) {
    const std::string uri(address);
    GError* error = nullptr;
    const bool opened = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error);
    if (error) {
        log::warn(target, std::string("could not open a web page: ") + error->message);
        g_error_free(error);
    }
    return opened;
}

std::filesystem::path downloads_folder() {
    std::error_code ec;
    // The error code overload keeps is_directory from throwing; a folder that cannot be examined
    // counts as absent, and the home folder is used.
    if (const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
        downloads && std::filesystem::is_directory(downloads, ec))
        return downloads;
    return g_get_home_dir();
}

bool reveal_file(const std::filesystem::path& file) {
    const std::string uri = file_uri(file);
    // Without a URI for the file neither way is tried. Otherwise the file manager may take up to
    // five seconds to answer before the folder is opened instead.
    if (uri.empty()) return false;
    if (show_in_file_manager(uri)) return true;
    const std::string folder = file_uri(file.parent_path());
    return !folder.empty() && open_url(folder);
}

void spawn_reveal_file(std::filesystem::path file) {
    // Showing the saved file is a courtesy; the toast already says where it is.
    (void)threads::start_detached("reveal-file", [file = std::move(file)] { reveal_file(file); });
}

std::error_code make_default_mailto_handler() {
    // The entry has to be on disk first, because GIO looks it up by its file name and returns null
    // when it finds none.
    if (auto ec = register_mailto_handler()) return ec;
    GDesktopAppInfo* entry = g_desktop_app_info_new(std::string(desktop_file_name).c_str());
    if (!entry) return std::make_error_code(std::errc::no_such_file_or_directory);
    GError* error = nullptr;
    const bool made = g_app_info_set_as_default_for_type(G_APP_INFO(entry), std::string(mailto_type).c_str(), &error);
    g_object_unref(entry);
    if (made) return {};
    log_error("could not become the mailto handler: ", error_text(error));
    return std::make_error_code(std::errc::io_error);
}

std::string notification_body(std::string_view body, bool reads_markup) {
    if (!reads_markup) return std::string(body);
    // The length is passed because a string view need not end in a null byte. As an example, "a <
    // b & c" becomes "a &lt; b &amp; c", which a server reading markup shows as the plain text.
    char* escaped = g_markup_escape_text(body.data(), static_cast<gssize>(body.size()));
    std::string out(escaped);
    g_free(escaped);
    return out;
}

void spawn_notification(std::string summary, std::string body) {
    // A notification is not essential.
    (void)threads::start_detached(
        "notification", [summary = std::move(summary), body = std::move(body)] { show_notification(summary, body); });
}

}  // namespace velmor::desktop
