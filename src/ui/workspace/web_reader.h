#pragma once
// The web reader: the embedded web view in which the reading pane shows the open conversation
// as one page of the reader origin. It numbers the pages it loads, keeps each message's latest
// body script until the page says it is ready, and shares the page state with the origin's
// request handler and the fetch workers. The view's callbacks only send events, which one
// foreground task hands to the workspace in order. The workspace's side (reader_delivery.cpp):
// the page of the open conversation handed to the view, and the bodies delivered into it.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "jmap.h"
#include "mail_web/page.h"
#include "mail_web/reader_body.h"
#include "platform/channel.h"
#include "ui/kit/entity.h"
#include "ui/kit/web_view.h"
#include "web_reader/conversation_page.h"
#include "web_reader/page_events.h"
#include "web_reader/page_state.h"

namespace velmor::ui {
class Workspace;
}

namespace velmor::ui::workspace {

inline constexpr std::string_view web_reader_log_target = "velmor_mail::ui::workspace::web_reader";

using ReaderEventSender = channel::Sender<web_reader::ReaderEvent>;

// The navigation decision of the view's top document and frames: "about:" addresses and the
// reader origin's pages; anything else is refused and, when openable, sent as Open.
bool reader_navigation_handler(const ReaderEventSender& events, std::string_view url);
// No window is ever made; an openable link goes to the system through Open.
void reader_new_window_handler(const ReaderEventSender& events, std::string_view url);

// The page background as the opaque colour the view is filled with: the very colour the page
// writes, so that the view is one colour before its first page and under it.
kit::Color opaque_background(const mail_web::HslColor& color);

// What the web view may load by itself: the reader origin, data: and about: addresses. Nothing
// comes from the web directly: images, fonts and style sheets reach the page only through the
// program's guarded agent.
kit::ContentFilter reader_content_filter();

class WebReader {
public:
    // Gets each event on the interface thread; false ends the delivery for good.
    using Deliver = std::function<bool(web_reader::ReaderEvent)>;

    // None when the web engine is unavailable (after a warning).
    static std::optional<WebReader> create(kit::Window& window, std::shared_ptr<jmap::JmapClient> client,
                                           const mail_web::HslColor& background, Deliver deliver);

    void load_page(std::string html, const std::vector<web_reader::InlinePart>& inline_parts,
                   std::set<std::string> remote_allowed);
    void run_script(const std::string& id, bool remote, std::string script);
    // Adds the article of a message that joined the conversation to the page shown (once ready).
    void add_article(const std::string& id, web_reader::JoinedArticle article);
    void page_ready(std::uint64_t page);
    // Whether any page of the view has been ready: before that the view, though shown, has
    // drawn nothing of a conversation.
    bool has_drawn_a_page() const { return ready_page_ != 0; }
    void set_visible(bool visible);
    // Forgets the downloaded inline parts; the page and its bodies stay.
    void clear();

    const std::shared_ptr<kit::WebView>& view() const { return view_; }
    const std::shared_ptr<web_reader::ReaderShared>& shared() const { return shared_; }
    std::uint64_t page() const { return page_; }
    std::uint64_t ready_page() const { return ready_page_; }
    bool visible() const { return visible_; }

private:
    WebReader(std::shared_ptr<kit::WebView> view, std::shared_ptr<web_reader::ReaderShared> shared, kit::Task events);

    std::vector<std::pair<std::string, std::string>> scripts_;
    std::uint64_t ready_page_ = 0;
    kit::Task events_task_;
    std::shared_ptr<kit::WebView> view_;
    std::shared_ptr<web_reader::ReaderShared> shared_;
    std::uint64_t page_ = 0;
    bool visible_ = false;
};

// What page building needs of the interface; none once the web engine failed.
std::optional<web_reader::ReaderContext> reader_context(const Workspace& ws, kit::Context<Workspace>& cx);
// Made with the first conversation opened, beside its fetch; once failed, never again.
void make_web_reader(Workspace& ws, kit::Context<Workspace>& cx);
// Loads the conversation's page into the web reader (made on first use): the prepared one
// while it still fits, else one built now; with WebMail, its bodies are then delivered.
void show_in_web_reader(Workspace& ws, std::optional<web_reader::ReaderPage> prepared, kit::Context<Workspace>& cx);
// Adds the articles of messages that joined the conversation to the page already shown.
void add_to_web_reader(Workspace& ws, const std::vector<model::MailMessage>& added, kit::Context<Workspace>& cx);
// One delivered body, unless the message's image choice changed since it was asked for; `dark`
// is the theme a body prepared again here follows.
void apply_prepared_body(Workspace& ws, mail_web::PreparedBody body, bool dark);
// Whether the native web view is to be shown now.
bool web_reader_wanted(const Workspace& ws);

}  // namespace velmor::ui::workspace
