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
    auto context = workspace::reader_context(ws, cx);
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

web_reader::Allowance reader_allowance(const Workspace& ws) {
    const model::Folder* junk = ws.folder_with_role(model::FolderRole::Junk);
    return {ws.reading.images_allowed, junk ? std::optional(junk->id) : std::nullopt, ws.settings.remote_images_ask};
}

void set_reader_body(Workspace& ws, const std::string& id, bool dark) {
    const model::MailMessage* message = loaded_message(ws, id);
    if (!message || !ws.reading.web_reader) return;
    const web_reader::Allowance allowance = reader_allowance(ws);
    web_reader::BodyHtml body = web_reader::message_body_html(allowance, *message, dark);
    const bool allowed = web_reader::remote_content_allowed(allowance, *message);
    ws.reading.web_reader->run_script(
        id, allowed, mail_web::set_body_script(id, body.body, body.images_blocked, allowed, body.themed));
}

// At most three bodies are asked at a time, each request built from the workspace's state when
// its id leaves the queue; the first after this update, from the state it leaves.
kit::Task load_reader_bodies(Workspace& ws, std::vector<std::string> ids, Cx& cx) {
    using Outcome = std::pair<mail_web::PreparedBody, bool>;
    auto delivery = std::make_shared<BodyDelivery>(BodyDelivery{{ids.begin(), ids.end()}, ws.webmail.client});
    auto next = [delivery, workspace = cx.weak_entity(), handle = ws.window]() -> std::optional<JobFuture<Outcome>> {
        while (!delivery->queue.empty()) {
            std::string id = std::move(delivery->queue.front());
            delivery->queue.pop_front();
            std::optional<mail_web::BodyRequest> request;
            if (!in_workspace(workspace, handle, [&](Workspace& ws, Cx&) {
                    request = web_reader::build_body_request(ws.reading.conversation, reader_allowance(ws), id);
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
    auto each = [delivery, workspace = cx.weak_entity(), handle = ws.window](Outcome outcome) {
        if (outcome.second) delivery->webmail.reset();
        if (!in_workspace(workspace, handle, [&](Workspace& ws, Cx& wcx) {
                workspace::apply_prepared_body(ws, std::move(outcome.first), dark_theme(wcx));
            }))
            delivery->queue.clear();
    };
    return select_blocking_as_started<Outcome>(3, std::move(next), std::move(each));
}

// Bodies the open held back, fetched into the loaded messages (and so into the offline copy);
// those of `asked` were wanted by an opened article, and a failure is told.
void apply_held_bodies(Workspace& ws, jobs::MessagesResult result, const std::vector<std::string>& asked,
                       kit::Window& win, Cx& cx) {
    for (const auto& id : asked) ws.reading.bodies_fetching.erase(id);
    // The background fill fails quietly: an opened article still asks on its own.
    if (!result) {
        if (!asked.empty()) ws.notify_mail_error(result.error(), win, cx);
        return;
    }
    if (!ws.reading.conversation) return;
    for (const auto& id : jmap::fill_held_bodies(ws.reading.conversation->messages, std::move(*result))) {
        ws.reading.body_texts.insert_or_assign(id, loaded_message(ws, id)->markdown);
        ws.reading.parsed_bodies.erase(id);
        if (ws.reading.bodies_wanted.erase(id)) send_held_body(ws, id, cx);
    }
    // Nothing the window draws shows a held body, and a render here would draw frames over the
    // page's own once it is shown.
}

kit::Task fetch_held_bodies(Workspace& ws, std::vector<std::string> ids, std::vector<std::string> asked, Cx& cx) {
    const auto markup = ws.reading.web_reader ? model::DisplayMarkup::left_out : model::DisplayMarkup::built;
    return spawn_blocking_then(
        ws.client, ws.window, cx,
        [ids = std::move(ids), markup](jmap::JmapClient& mailbox) {
            return jobs::load_held_bodies_job(mailbox, ids, markup);
        },
        [asked = std::move(asked)](Workspace& view, jobs::MessagesResult result, kit::Window& win, Cx& vcx) {
            apply_held_bodies(view, std::move(result), asked, win, vcx);
        });
}

// A held body is fetched for its opened article, once however often the article asks.
void ask_held_body(Workspace& ws, const std::string& id, Cx& cx) {
    ws.reading.bodies_wanted.insert(id);
    if (ws.reading.bodies_fetching.insert(id).second) fetch_held_bodies(ws, {id}, {id}, cx).detach();
}

void handle_reader_event(Workspace& ws, ReaderEvent event, kit::Window&, Cx& cx) {
    std::visit(
        [&]<class E>(E& e) {
            if constexpr (std::is_same_v<E, ReaderEvent::Open>) {
                if (web_reader::is_openable_link(e.url)) desktop::open_url(e.url);
            } else if constexpr (std::is_same_v<E, ReaderEvent::Download>) {
                const model::MailMessage* message = loaded_message(ws, e.id);
                if (message && e.index < message->attachments.size())
                    workspace::save_attachment(ws, message->attachments[static_cast<std::size_t>(e.index)], cx);
            } else if constexpr (std::is_same_v<E, ReaderEvent::Images>) {
                ws.reading.images_allowed.insert(e.id);
                const model::MailMessage* message = loaded_message(ws, e.id);
                // A held body is sent under the new allowance once it comes.
                if (message && message->body_held) ask_held_body(ws, e.id, cx);
                else if (message && message->html) load_reader_bodies(ws, {e.id}, cx).detach();
                else if (message) set_reader_body(ws, e.id, dark_theme(cx));
            } else if constexpr (std::is_same_v<E, ReaderEvent::Body>) {
                const model::MailMessage* message = loaded_message(ws, e.id);
                if (message && message->body_held) ask_held_body(ws, e.id, cx);
                else send_held_body(ws, e.id, cx);
            } else if constexpr (std::is_same_v<E, ReaderEvent::Image>) {
                log::warn(workspace::web_reader_log_target,
                          "a mail image did not load: " + std::string(web_reader::loggable_url(e.url)));
            } else if constexpr (std::is_same_v<E, ReaderEvent::Key>) {
                kit::Keystroke keystroke{{e.ctrl, e.alt, e.shift, e.meta}, e.key};
                cx.defer([handle = ws.window, keystroke](Workspace&, Cx&) {
                    if (auto win = handle.lock()) win->dispatch_keystroke(keystroke);
                });
            } else if constexpr (std::is_same_v<E, ReaderEvent::Focus>) {
                if (!cx.is_focused(ws.focus_handle)) cx.focus(ws.focus_handle);
            } else if constexpr (std::is_same_v<E, ReaderEvent::Ready>) {
                if (ws.reading.web_reader) ws.reading.web_reader->page_ready(e.page);
                // The next conversation's page is ready: it takes the place of the one kept.
                if (ws.reading.conversation && ws.reading.web_reader &&
                    ws.reading.web_reader->ready_page() == ws.reading.web_reader->page())
                    ws.reading.stop_keeping_shown();
                // The loaded conversation's raw parts were dropped on the way to this page.
                ws.reading.give_back = cx.timer(workspace::give_back_delay, [](Workspace&, Cx&) {
                    spawn_detached([] { memory::give_back_free_pages(); });
                });
                if (!ws.reading.held_at_open.empty() && !ws.reading.held_fill)
                    ws.reading.held_fill = cx.timer(workspace::held_bodies_delay, [](Workspace& view, Cx& vcx) {
                        view.reading.held_fill =
                            fetch_held_bodies(view, std::exchange(view.reading.held_at_open, {}), {}, vcx);
                    });
                cx.notify();
            }
        },
        event.kind);
}

}  // namespace

std::optional<web_reader::ReaderContext> workspace::reader_context(const Workspace& ws, Cx& cx) {
    if (ws.reading.web_reader_failed) return std::nullopt;
    const bool dark = dark_theme(cx);
    return web_reader::ReaderContext{mail_web::theme_css(mail_web::reader_palette(dark), dark), ws.texts,
                                     reader_allowance(ws), ws.webmail.client != nullptr};
}

void workspace::make_web_reader(Workspace& ws, Cx& cx) {
    if (ws.reading.web_reader || ws.reading.web_reader_failed) return;
    auto shown_in = ws.window.lock();
    if (!shown_in) return;
    ws.reading.web_reader = workspace::WebReader::create(
        *shown_in, ws.client, mail_web::reader_palette(dark_theme(cx))[0],
        [weak = cx.weak_entity(), handle = ws.window](ReaderEvent event) {
            auto win = handle.lock();
            return win && win->is_open() && weak.update_in(win.get(), [&](Workspace& ws, Cx& wcx) {
                handle_reader_event(ws, std::move(event), *win, wcx);
            });
        });
    ws.reading.web_reader_failed = !ws.reading.web_reader;
}

void workspace::show_in_web_reader(Workspace& ws, std::optional<web_reader::ReaderPage> prepared, Cx& cx) {
    make_web_reader(ws, cx);
    if (!ws.reading.web_reader) return;
    auto context = reader_context(ws, cx);
    if (!ws.reading.conversation || !context) return;
    web_reader::ReaderPage page =
        prepared && web_reader::page_matches(*prepared, *ws.reading.conversation, *context)
            ? std::move(*prepared)
            : web_reader::build_conversation_page(*ws.reading.conversation, ws.reading.expanded, *context);
    ws.reading.web_reader->load_page(std::move(page.html), page.inline_parts, std::move(page.remote_allowed));
    if (page.context.webmail_connected)
        ws.reading.body_task = load_reader_bodies(
            ws, web_reader::body_load_order(ws.reading.conversation->messages, ws.reading.expanded), cx);
}

void workspace::add_to_web_reader(Workspace& ws, const std::vector<model::MailMessage>& added, Cx& cx) {
    auto context = reader_context(ws, cx);
    if (!ws.reading.web_reader || !ws.reading.conversation || !context) return;
    std::unordered_set<std::string> joined;
    for (const auto& message : added) joined.insert(message.id());
    for (const auto& message : added) {
        // Placed before the next message the page already shows; the newest go last.
        auto at = std::ranges::find(ws.reading.conversation->messages, message.id(), &model::MailMessage::id);
        auto next = std::find_if(at, ws.reading.conversation->messages.end(),
                                 [&](const model::MailMessage& m) { return !joined.contains(m.id()); });
        std::optional<std::string> before;
        if (next != ws.reading.conversation->messages.end()) before = next->id();
        ws.reading.web_reader->add_article(message.id(),
                                           web_reader::joined_article(message, ws.reading.expanded, *context, before));
    }
    if (context->webmail_connected)
        load_reader_bodies(ws, web_reader::body_load_order(added, ws.reading.expanded), cx).detach();
}

void workspace::apply_prepared_body(Workspace& ws, mail_web::PreparedBody body, bool dark) {
    if ((body.images == "1") != ws.reading.images_allowed.contains(body.id)) return;
    if (!loaded_message(ws, body.id)) return;
    if (body.images == "auto" && ws.settings.remote_images_ask && !ws.reading.images_allowed.contains(body.id))
        return set_reader_body(ws, body.id, dark);
    if (ws.reading.web_reader) ws.reading.web_reader->run_script(body.id, body.remote, std::move(body.script));
}

// Shown with the conversation, before its page is ready: a hidden view has no size, and the
// engine would lay the first page out at a width of nothing and then again at the reader's
// (half a second for a long plain body). Until a page is ready the view is transparent.
bool workspace::web_reader_wanted(const Workspace& ws) {
    return ws.visible && ws.reading.pane == ReaderPane::Reader && !ws.windows.composer &&
           (ws.reading.conversation || ws.reading.keeps_shown()) && ws.reading.web_reader;
}

}  // namespace velmor::ui
