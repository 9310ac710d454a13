#pragma once
// The reader's state: the pane it shows, which conversation is open and its loads, its limits,
// which cards are open, the bodies the cards show, the loaded source and the web reader; the
// steps that merge loaded messages into it, and what the reader's controls do (its popups,
// unsubscribing and the answer, answering, printing).
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "desktop.h"
#include "jmap.h"
#include "model.h"
#include "ui/jobs/reading.h"
#include "ui/jobs/unsubscribe.h"
#include "ui/kit/entity.h"
#include "ui/kit/element.h"
#include "ui/kit/rich_text.h"
#include "ui/kit/scroll.h"
#include "ui/workspace/message_extras.h"
#include "ui/workspace/web_reader.h"

namespace velmor::ui {
class Workspace;
enum class ReaderPopup : std::uint8_t;

// The pane shown in place of the reader; `Reader` (255) when the reader itself shows.
enum class ReaderPane : std::uint8_t { Later = 0, Settings = 1, Shortcuts = 2, Source = 3, Rules = 4, Reader = 255 };
}  // namespace velmor::ui

namespace velmor::ui::kit {
template <class T>
class Context;
class Window;
}  // namespace velmor::ui::kit

namespace velmor::ui::workspace {

// Each load-earlier asks for this many more of the thread's newest messages.
inline constexpr std::uint64_t earlier_step = 100;
// "Load all of it" asks for bodies up to this size.
inline constexpr std::uint64_t whole_body_limit = 50'331'648;
// The longest the reader shown before stays in place while the next conversation loads.
inline constexpr std::chrono::milliseconds keep_shown_limit{1500};
// How long after a conversation's page is ready the memory freed on its way is given back:
// past the page's first frames, which the allocator's locks would hold up.
inline constexpr std::chrono::milliseconds give_back_delay{1000};
// How long after a conversation's page is ready the bodies held back at its open are fetched:
// past its first frames, so that the fetch and its parse do not hold them up.
inline constexpr std::chrono::milliseconds held_bodies_delay{1000};

struct Reading {
    ReaderPane pane = ReaderPane::Reader;
    std::optional<std::string> open_thread;
    std::optional<jmap::LoadedThread> conversation;
    bool conversation_loading = false;
    kit::FocusHandle focus;
    kit::ScrollHandle scroll;
    // Made with the first conversation opened; once its making failed, never again.
    std::optional<WebReader> web_reader;
    bool web_reader_failed = false;
    std::unordered_set<std::string> unsubscribed;  // ids of the messages unsubscribed from
    std::optional<kit::Task> open_task;
    std::optional<kit::Task> body_task;
    std::optional<kit::Task> source_task;
    std::optional<kit::Task> unsubscribe_task;
    // What the next load asks for: back to the open values at every open.
    std::uint64_t message_limit = jmap::thread_window;
    std::uint64_t body_limit = jmap::open_body_limit;
    std::unordered_set<std::string> expanded;  // ids of the open cards
    std::unordered_map<std::string, model::SharedText> body_texts;  // id → display markup
    std::unordered_set<std::string> images_allowed;  // ids whose remote images may load
    std::optional<jobs::LoadedSource> source;  // of the Source pane
    // Each open card's body as formatted text, parsed once from the `body_texts` entry it holds.
    struct ParsedBody {
        model::SharedText markup;
        std::shared_ptr<const kit::RichText> text;
    };
    std::unordered_map<std::string, ParsedBody> parsed_bodies;
    ReaderExtras extras;  // WebMail's extras of the open conversation
    // The load of messages that joined the open conversation, and the thread size the list
    // showed when it started: one load for each size the list reports.
    std::optional<kit::Task> join_task;
    std::uint64_t join_size = 0;
    // While the next conversation loads, the reader shown before stays on screen as it was,
    // taking no clicks, until the next one's page is ready or `keep_shown_limit` has passed:
    // the pane then changes once, to its new content. Holds the timer of that limit.
    std::optional<kit::Task> keep_shown;
    // The timer that gives the freed memory back once the page is shown (`give_back_delay`).
    std::optional<kit::Task> give_back;
    // The bodies the open left out: their ids as it left them (asked for again in the same
    // batches, for an offline copy to answer), and their fetch once the page is ready. The
    // articles opened before their body came, and the bodies fetched one at a time for them.
    std::vector<std::string> held_at_open;
    std::optional<kit::Task> held_fill;
    std::unordered_set<std::string> bodies_wanted;
    std::unordered_set<std::string> bodies_fetching;

    // Forgets what belonged to the closed conversation; the limits stay for the next open.
    void forget_conversation();
    bool keeps_shown() const { return keep_shown.has_value(); }
    void stop_keeping_shown() { keep_shown.reset(); }
};

// What a load-earlier or a "Load all of it" brought.
struct MoreMessages {
    struct Earlier {
        std::vector<model::MailMessage> messages;
        std::uint64_t thread_size = 0;
    };
    struct Whole {
        std::vector<model::MailMessage> messages;
    };
    std::variant<Earlier, Whole> kind;
};
using MoreResult = std::expected<MoreMessages, jmap::JmapError>;

// The limits a load used, stored once it succeeds.
struct LoadLimits {
    std::uint64_t message_limit = 0;
    std::uint64_t body_limit = 0;
};

// Ids of the unread, or of the cut, messages in list order.
std::vector<std::string> collect_unread_message_ids(const std::vector<model::MailMessage>& messages);
std::vector<std::string> collect_truncated_message_ids(const std::vector<model::MailMessage>& messages);
// Each message's id → its display markup, replacing older entries.
void index_loaded_messages(std::unordered_map<std::string, model::SharedText>& body_texts,
                           const std::vector<model::MailMessage>& messages);
// Appends the fetched messages whose id `known` does not hold.
void extend_new_messages(std::vector<model::MailMessage>& messages, std::vector<model::MailMessage> fetched,
                         const std::unordered_set<std::string>& known);
// Adds the earlier messages in received order; `earlier` is what the thread has beyond them.
void merge_earlier_messages(jmap::LoadedThread& thread, std::vector<model::MailMessage> fetched,
                            std::uint64_t thread_size);
// Adds the fetched messages that are not loaded yet in received order and returns them as added.
std::vector<model::MailMessage> merge_joined_messages(jmap::LoadedThread& thread,
                                                      std::vector<model::MailMessage> fetched,
                                                      std::uint64_t thread_size);
// Puts each fetched message in the place of its loaded twin; one without a twin is dropped.
void replace_whole_messages(jmap::LoadedThread& thread, std::vector<model::MailMessage> fetched);

// How a saved file is shown in the file manager; tests put a recorder in place.
struct ReadingPlatform {
    std::function<void(std::filesystem::path)> reveal = desktop::spawn_reveal_file;
};
ReadingPlatform& reading_platform();

// ---- What the pane's controls do ----

// Opens `popup`, or closes it when it is the open one; the typed time is emptied.
void toggle_popup(Workspace& ws, ReaderPopup popup, kit::Context<Workspace>& cx);
// Adds or removes the message from the open cards.
void toggle_message_open(Workspace& ws, const std::string& message_id, kit::Context<Workspace>& cx);
// The unsubscribe confirm: a page opens in the browser, a one-click request or a mail runs as
// a job whose outcome is a toast.
void unsubscribe(Workspace& ws, kit::Context<Workspace>& cx);
// The unsubscribe job's answer for the message: done marks it unsubscribed; each outcome is a toast.
void apply_unsubscribe_result(Workspace& ws, const std::string& message_id,
                              const unsubscribe::UnsubscribeMethod& method, jobs::UnsubscribeResult result,
                              kit::Window& win, kit::Context<Workspace>& cx);
// A link of a native card opens only when it is an http(s) or mailto link; others are ignored.
bool open_card_link(std::string_view address);

// The toolbar's reply, reply all and forward: they close the open popup and answer the newest
// loaded message.
void reply_from_reader(Workspace& ws, bool all, kit::Context<Workspace>& cx);
void forward_from_reader(Workspace& ws, kit::Context<Workspace>& cx);
// Prints the shown message through the web reader; without one, or when printing fails, a toast says so.
void print_message(Workspace& ws, kit::Context<Workspace>& cx);

// The Source pane with the last message's raw source.
void show_original(Workspace& ws, kit::Context<Workspace>& cx);
void apply_loaded_source(Workspace& ws, jobs::SourceResult result, const std::string& email_id, kit::Window& window,
                         kit::Context<Workspace>& cx);
// Saves into the Downloads folder; several saves may run at once.
void save_attachment(Workspace& ws, model::Attachment attachment, kit::Context<Workspace>& cx);
// The shown source as it is, else the last message of the conversation, as .eml.
void save_eml(Workspace& ws, kit::Context<Workspace>& cx);
void apply_saved_file(Workspace& ws, jobs::SavedFileResult result, kit::Window& window, kit::Context<Workspace>& cx);

}  // namespace velmor::ui::workspace
