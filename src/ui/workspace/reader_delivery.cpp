// The workspace side of the web reader: the page of the open conversation handed to the view,
// the bodies delivered into it (WebMail's renderings when connected, three asked at a time),
// and what the page's events do.
#include <algorithm>
#include <deque>
#include <type_traits>
#include <variant>

#include "desktop.h"
#include "mail_web.h"
#include "platform/log.h"
#include "platform/memory.h"
#include "ui/jobs.h"
#include "ui/jobs/reading.h"
#include "ui/workspace.h"

namespace velmor::ui {
namespace {

using Cx = kit::Context<Workspace>;
using web_reader::ReaderEvent;

const model::MailMessage* loaded_message(const Workspace& ws, const std::string& id) {
    if (!ws.reading.conversation) return nullptr;
    auto found = std::ranges::find(ws.reading.conversation->messages, id, &model::MailMessage::id);
    return found == ws.reading.conversation->messages.end() ? nullptr : &*found;
}

bool dark_theme(const Cx& cx) { return cx.theme().appearance == kit::Appearance::dark; }

// What one delivery of bodies into the page holds: the ids still to ask for, and WebMail
// while it answers.
struct BodyDelivery {
    std::deque<std::string> queue;
    std::shared_ptr<const dovrel::WebmailClient> webmail;
};

// The page's closed articles come without their bodies; one is sent when its article opens.
void send_held_body(Workspace& ws, const std::string& id, Cx& cx) {
    const model::MailMessage* message = loaded_message(ws, id);
    auto context = ws.reader_context(cx);
    if (!message || !ws.reading.web_reader || !context) return;
    web_reader::ShownBody shown = web_reader::shown_body(*message, *context);
    ws.reading.web_reader->run_script(
        id, shown.remote_allowed,
        mail_web::set_body_script(id, shown.body, shown.images_blocked, shown.remote_allowed, shown.themed));
}

template <class F>
bool in_workspace(const kit::WeakEntity<Workspace>& workspace, const kit::WindowHandle& window, F f) {
    auto shown_in = window.lock();
    return shown_in && shown_in->is_open() &&
           workspace.update_in(shown_in.get(), [&](Workspace& ws, Cx& cx) { f(ws, cx); });
}

}  // namespace

web_reader::Allowance Workspace::reader_allowance() const {
    const model::Folder* junk = folder_with_role(model::FolderRole::Junk);
    return {reading.images_allowed, junk ? std::optional(junk->id) : std::nullopt, settings.remote_images_ask};
}

std::optional<web_reader::ReaderContext> Workspace::reader_context(Cx& cx) const {
    if (reading.web_reader_failed) return std::nullopt;
    const bool dark = dark_theme(cx);
    return web_reader::ReaderContext{mail_web::theme_css(mail_web::reader_palette(dark), dark), texts,
                                     reader_allowance(), webmail.client != nullptr};
}

void Workspace::make_web_reader(Cx& cx) {
    if (reading.web_reader || reading.web_reader_failed) return;
    auto shown_in = window.lock();
    if (!shown_in) return;
    reading.web_reader = workspace::WebReader::create(
        *shown_in, client, mail_web::reader_palette(dark_theme(cx))[0],
        [weak = cx.weak_entity(), handle = window](ReaderEvent event) {
            auto win = handle.lock();
            return win && win->is_open() && weak.update_in(win.get(), [&](Workspace& ws, Cx& wcx) {
                ws.handle_reader_event(std::move(event), *win, wcx);
            });
        });
    reading.web_reader_failed = !reading.web_reader;
}

void Workspace::show_in_web_reader(std::optional<web_reader::ReaderPage> prepared, Cx& cx) {
    make_web_reader(cx);
    if (!reading.web_reader) return;
    auto context = reader_context(cx);
    if (!reading.conversation || !context) return;
    web_reader::ReaderPage page =
        prepared && web_reader::page_matches(*prepared, *reading.conversation, *context)
            ? std::move(*prepared)
            : web_reader::build_conversation_page(*reading.conversation, reading.expanded, *context);
    reading.web_reader->load_page(std::move(page.html), page.inline_parts, std::move(page.remote_allowed));
    if (page.context.webmail_connected)
        reading.body_task =
            load_reader_bodies(web_reader::body_load_order(reading.conversation->messages, reading.expanded), cx);
}

void Workspace::add_to_web_reader(const std::vector<model::MailMessage>& added, Cx& cx) {
    auto context = reader_context(cx);
    if (!reading.web_reader || !reading.conversation || !context) return;
    std::unordered_set<std::string> joined;
    for (const auto& message : added) joined.insert(message.id());
    for (const auto& message : added) {
        // Placed before the next message the page already shows; the newest go last.
        auto at = std::ranges::find(reading.conversation->messages, message.id(), &model::MailMessage::id);
        auto next = std::find_if(at, reading.conversation->messages.end(),
                                 [&](const model::MailMessage& m) { return !joined.contains(m.id()); });
        std::optional<std::string> before;
        if (next != reading.conversation->messages.end()) before = next->id();
        reading.web_reader->add_article(message.id(),
                                        web_reader::joined_article(message, reading.expanded, *context, before));
    }
    if (context->webmail_connected)
        load_reader_bodies(web_reader::body_load_order(added, reading.expanded), cx).detach();
}

// At most three bodies are asked at a time, each request built from the workspace's state when
// its id leaves the queue; the first after this update, from the state it leaves.
kit::Task Workspace::load_reader_bodies(std::vector<std::string> ids, Cx& cx) {
    using Outcome = std::pair<mail_web::PreparedBody, bool>;
    auto delivery = std::make_shared<BodyDelivery>(BodyDelivery{{ids.begin(), ids.end()}, webmail.client});
    auto next = [delivery, workspace = cx.weak_entity(), handle = window]() -> std::optional<JobFuture<Outcome>> {
        while (!delivery->queue.empty()) {
            std::string id = std::move(delivery->queue.front());
            delivery->queue.pop_front();
            std::optional<mail_web::BodyRequest> request;
            if (!in_workspace(workspace, handle, [&](Workspace& ws, Cx&) {
                    request = web_reader::build_body_request(ws.reading.conversation, ws.reader_allowance(), id);
                })) {
                delivery->queue.clear();
                return std::nullopt;
            }
            if (!request) continue;
            return run_blocking([request = std::move(*request), webmail = delivery->webmail]() mutable {
                return jobs::load_body_documents_job(request, std::move(webmail));
            });
        }
        return std::nullopt;
    };
    auto each = [delivery, workspace = cx.weak_entity(), handle = window](Outcome outcome) {
        if (outcome.second) delivery->webmail.reset();
        if (!in_workspace(workspace, handle, [&](Workspace& ws, Cx& wcx) {
                ws.apply_prepared_body(std::move(outcome.first), dark_theme(wcx));
            }))
            delivery->queue.clear();
    };
    return select_blocking_as_started<Outcome>(3, std::move(next), std::move(each));
}

void Workspace::apply_prepared_body(mail_web::PreparedBody body, bool dark) {
    if ((body.images == "1") != reading.images_allowed.contains(body.id)) return;
    if (!loaded_message(*this, body.id)) return;
    if (body.images == "auto" && settings.remote_images_ask && !reading.images_allowed.contains(body.id))
        return set_reader_body(body.id, dark);
    if (reading.web_reader) reading.web_reader->run_script(body.id, body.remote, std::move(body.script));
}

void Workspace::set_reader_body(const std::string& id, bool dark) {
    const model::MailMessage* message = loaded_message(*this, id);
    if (!message || !reading.web_reader) return;
    const web_reader::Allowance allowance = reader_allowance();
    web_reader::BodyHtml body = web_reader::message_body_html(allowance, *message, dark);
    const bool allowed = web_reader::remote_content_allowed(allowance, *message);
    reading.web_reader->run_script(id, allowed,
                                   mail_web::set_body_script(id, body.body, body.images_blocked, allowed, body.themed));
}

void Workspace::handle_reader_event(ReaderEvent event, kit::Window&, Cx& cx) {
    std::visit(
        [&]<class E>(E& e) {
            if constexpr (std::is_same_v<E, ReaderEvent::Open>) {
                if (web_reader::is_openable_link(e.url)) desktop::open_url(e.url);
            } else if constexpr (std::is_same_v<E, ReaderEvent::Download>) {
                const model::MailMessage* message = loaded_message(*this, e.id);
                if (message && e.index < message->attachments.size())
                    save_attachment(message->attachments[static_cast<std::size_t>(e.index)], cx);
            } else if constexpr (std::is_same_v<E, ReaderEvent::Images>) {
                reading.images_allowed.insert(e.id);
                const model::MailMessage* message = loaded_message(*this, e.id);
                if (message && message->html) load_reader_bodies({e.id}, cx).detach();
                else if (message) set_reader_body(e.id, dark_theme(cx));
            } else if constexpr (std::is_same_v<E, ReaderEvent::Body>) {
                send_held_body(*this, e.id, cx);
            } else if constexpr (std::is_same_v<E, ReaderEvent::Image>) {
                log::warn(workspace::web_reader_log_target,
                          "a mail image did not load: " + std::string(web_reader::loggable_url(e.url)));
            } else if constexpr (std::is_same_v<E, ReaderEvent::Key>) {
                kit::Keystroke keystroke{{e.ctrl, e.alt, e.shift, e.meta}, e.key};
                cx.defer([handle = window, keystroke](Workspace&, Cx&) {
                    if (auto win = handle.lock()) win->dispatch_keystroke(keystroke);
                });
            } else if constexpr (std::is_same_v<E, ReaderEvent::Focus>) {
                if (!cx.is_focused(focus_handle)) cx.focus(focus_handle);
            } else if constexpr (std::is_same_v<E, ReaderEvent::Ready>) {
                if (reading.web_reader) reading.web_reader->page_ready(e.page);
                // The next conversation's page is ready: it takes the place of the one kept.
                if (reading.conversation && reading.web_reader &&
                    reading.web_reader->ready_page() == reading.web_reader->page())
                    reading.stop_keeping_shown();
                // The loaded conversation's raw parts were dropped on the way to this page.
                reading.give_back = cx.timer(workspace::give_back_delay, [](Workspace&, Cx&) {
                    spawn_detached([] { memory::give_back_free_pages(); });
                });
                cx.notify();
            }
        },
        event.kind);
}

// Shown with the conversation, before its page is ready: a hidden view has no size, and the
// engine would lay the first page out at a width of nothing and then again at the reader's
// (half a second for a long plain body). Until a page is ready the view is transparent.
bool Workspace::web_reader_wanted() const {
    return visible && reading.pane == ReaderPane::Reader && !windows.composer &&
           (reading.conversation || reading.keeps_shown()) && reading.web_reader;
}

}  // namespace velmor::ui
