#pragma once
// Ties the program into the desktop: a desktop entry that offers it for mailto links (written
// at every start; making it the default stays the user's choice) and new-mail notifications.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace velmor::desktop {

inline constexpr std::string_view application_name = "Velmor Mail";
inline constexpr std::string_view desktop_file_name = "com.tamsel.mail.desktop";

// The program to start for a link: the AppImage when running from one, else this executable.
std::optional<std::filesystem::path> program_path();

// A desktop entry's Exec value for `program` with the link as %u, quoted as the Desktop Entry
// specification requires (and escaped again as a string value).
std::string exec_line(const std::filesystem::path& program);
std::string desktop_entry(const std::filesystem::path& program);

// Writes the desktop entry into $XDG_DATA_HOME/applications.
std::error_code register_mailto_handler();
void spawn_mailto_registration();

// Asks the desktop to open a web address in the default browser; false when it could not.
bool open_url(std::string_view address);

// Where saved files go: the user's Downloads folder, else the home folder when the system
// names none or it is not a folder.
std::filesystem::path downloads_folder();

// Shows the file selected in the file manager (its FileManager1 service on the session bus),
// else opens the folder that holds it; false when neither worked. Blocks on the bus call.
bool reveal_file(const std::filesystem::path& file);
void spawn_reveal_file(std::filesystem::path file);

// Writes the desktop entry and makes it the desktop's default handler of mailto links.
std::error_code make_default_mailto_handler();

// The body with markup characters escaped when the notification server reads markup.
std::string notification_body(std::string_view body, bool server_reads_markup);
// Blocks on the bus call; `spawn_notification` does not.
void show_notification(const std::string& summary, const std::string& body);
void spawn_notification(std::string summary, std::string body);

}  // namespace velmor::desktop
