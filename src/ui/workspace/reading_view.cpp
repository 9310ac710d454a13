/*
 * Builds the element tree for everything right of the conversation list out of the state in
 * Workspace. render_reader chooses first by reading.pane, then by the inline composer, then by
 * whether a conversation is loaded; an open conversation is stacked as header block, body and
 * bottom block. Listeners do not touch elements: they call workspace commands or set fields such
 * as popups.open, and the next build shows the result. The toolbar and the More menu share one
 * item list, split by popups.toolbar_shown, which the toolbar's fit report writes. The helpers of
 * the open reader dereference reading.conversation without a check, so they may run only after
 * render_reader has found it set.
 */
#include "ui/workspace/reading_view.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <functional>
#include <utility>

#include "address_field.h"
#include "desktop.h"
#include "platform/log.h"
#include "platform/unicode.h"
#include "text.h"
#include "ui/actions.h"
#include "ui/app.h"
#include "ui/jobs.h"
#include "ui/jobs/unsubscribe.h"
#include "ui/kit/input.h"
#include "ui/kit/rich_text.h"
#include "ui/kit/web_view.h"
#include "ui/kit/window.h"
#include "ui/workspace/block_sender.h"
#include "ui/workspace/later_view.h"
#include "ui/workspace/menus.h"
#include "ui/workspace/more.h"
#include "ui/workspace/panes.h"
#include "ui/workspace/rules_view.h"
#include "ui/workspace/settings_view.h"
#include "ui/workspace/snoozes.h"
#include "web_reader/page_events.h"

namespace velmor::ui::workspace {

using kit::Element;
using model::FolderRole;
using Cx = kit::Context<Workspace>;

namespace {

// The longest body limit at which the "Load all of it" row still shows.
constexpr std::uint64_t whole_offer_limit = whole_body_limit - 1;

// The result is a view into the client's own session_username, so it must not be kept beyond the
// client. Without a client it is empty, and sent_by can then match only a From entry whose address
// is empty as well.
std::string_view own_address(const Workspace& ws) {
    return ws.client ? std::string_view(ws.client->session_username) : std::string_view();
}

// One matching From entry is enough when a message names several senders. A message with no From
// entry at all counts as not sent by the address, because any_of over an empty range is false.
bool sent_by(const model::MailMessage& message, std::string_view address) {
    return std::ranges::any_of(message.summary.from, [&](const model::EmailAddress& from) {
        return unicode::equal_ignoring_ascii_case(from.email, address);
    });
}

Element small_muted(std::string_view text, const kit::Theme& theme) {
    return kit::text(text).text_sm().text_color(theme.muted_text);
}

// min_h_0 lets the column become smaller than its content inside the flex parent. Without it the
// column would grow to the height of its rows and there would be nothing to scroll.
Element scroll_column(std::string id) {
    return kit::div().id(std::move(id)).flex_col().flex_1().min_h_0().overflow_y_scroll().gap_px(8).px_px(16).py_px(12);
}

// A row of buttons that goes on over further lines when the pane is narrower than the row.
Element wrapping_row(std::string id) {
    return kit::div().id(std::move(id)).flex_row().flex_wrap().items_center().w_full().min_w_0();
}

Element section_heading(std::string_view text) { return kit::text(text).text_sm().font_semibold(); }

// ---- The panes in place of the reader ----

Element render_empty_reader(Workspace& ws, const kit::Theme& theme, std::string id = "reader-empty") {
    // The default id marks the pane with no conversation. render_reader passes "reader" instead
    // when the earlier reader is to stay in place, which is the same id that render_open_reader
    // gives its root.
    auto empty = pane_root(std::move(id), ws)
                     .toast_area()
                     .items_center()
                     .justify_center()
                     .gap_px(8)
                     .px_px(24)
                     .text_sm()
                     .text_color(theme.muted_text);
    empty.child(kit::text(ws.reading.conversation_loading ? ws.texts->loading : ws.texts->select_conversation));
    // The hints belong to the idle state: while a conversation loads, the waiting text stands
    // alone.
    if (!ws.reading.conversation_loading) {
        empty.child(kit::text(ws.texts->shortcut_hint).min_w_0().max_w_px(420).text_sm());
        if (!ws.webmail.client)
            empty.child(kit::text(ws.texts->webmail_needed_for_snooze).min_w_0().max_w_px(420).text_sm());
    }
    return empty;
}

// The source inside its code fences, drawn as it is: a fence's text is the source, never markup.
std::shared_ptr<const kit::RichText> source_text(std::string_view block) {
    // The opening fence and one character after it are cut off, as are the closing fence and one
    // character before it. For "```\nabc\n```" the size is 11, so substr(4, 3) leaves "abc"; at
    // the smallest accepted size, 8, the result is empty. The size test is needed because a lone
    // "```" both starts and ends with the fence, and 3 - 8 would wrap round in unsigned
    // arithmetic. A block without both fences is kept whole.
    constexpr std::string_view fence = "```";
    if (block.starts_with(fence) && block.ends_with(fence) && block.size() >= 2 * fence.size() + 2)
        block = block.substr(fence.size() + 1, block.size() - 2 * fence.size() - 2);
    auto text = std::make_shared<kit::RichText>();
    // The block goes in as one monospaced run and does not pass through parse_display_markup,
    // which parsed_body uses for message bodies.
    text->append(block, {.mono = true});
    return text;
}

Element render_source_pane(Workspace& ws, const kit::Theme& theme, Cx& cx) {
    const auto& panes = i18n::pane_texts(*ws.texts);
    auto root =
        pane_root("source-pane", ws)
            .child(ws.render_pane_header(panes.show_original, theme, cx))
            .child(kit::div().flex_row().px_px(16).py_px(8).child(
                kit::button("source-save", panes.save_as_eml)
                    .small()
                    .on_click(cx.listener([](Workspace& w, const kit::Click&, Cx& wcx) { save_eml(w, wcx); }))));
    const auto& source = ws.reading.source;
    // The header and the save button are already in the root here, so they show while the source
    // is still loading.
    if (!source) return std::move(root).child(small_muted(ws.texts->loading, theme).px_px(16).py_px(8));
    // Half a megabyte of source scrolls inside its text view, which lays out and draws only the
    // lines in sight: wrapped labels of it kept GTK busy for seconds.
    auto column = kit::div().id("source-scroll").flex_col().flex_1().min_h_0().gap_px(8).px_px(16).py_px(12);
    // The notice is a sibling of the text view, and it is that view that scrolls, not this column.
    // The notice therefore stays in sight however far the source is scrolled.
    if (source->cut) column.child(kit::text(panes.message_truncated).text_sm().text_color(theme.notice));
    // The source is text only: its toasts ("Saved to …") float over its foot.
    column.child(kit::rich_text(source_text(source->text))
                     .id("source-text")
                     .flex_1()
                     .min_h_0()
                     .overflow_y_scroll()
                     .text_sm()
                     .toast_area());
    return std::move(root).child(std::move(column));
}

// The frame stays; its body is the connect-first text, the waiting line or the form.
Element render_rules_pane(Workspace& ws, const kit::Theme& theme, Cx& cx) {
    const auto& panes = i18n::pane_texts(*ws.texts);
    auto scroll = scroll_column("rules-scroll");
    // The order of the tests matters: without a webmail client the pane asks for the connection,
    // whatever state or notice ws.rules still holds. Only after that does a missing state mean
    // waiting, and only with a state present may it be dereferenced for the form.
    if (!ws.webmail.client) {
        scroll.child(small_muted(panes.rules_need_webmail, theme))
            .child(kit::div().flex_row().child(kit::button("rules-settings", ws.texts->settings)
                                                   .small()
                                                   .on_click(cx.listener([](Workspace& w, const kit::Click&, Cx& wcx) {
                                                       w.toggle_settings_pane(wcx);
                                                   }))));
    } else if (!ws.rules.state) {
        // A notice, when there is one, takes the place of the loading text, so a message about the
        // rules can be read even though there is no form to show it in.
        scroll.child(small_muted(ws.rules.notice ? std::string_view(*ws.rules.notice) : ws.texts->loading, theme)
                         .id("rules-waiting"));
    } else {
        // The form brings its own side space.
        scroll.px_px(0).child(render_rules_form(ws, *ws.rules.state, theme, cx));
    }
    return pane_root("rules-pane", ws)
        .child(ws.render_pane_header(panes.rules_title, theme, cx))
        .child(sideways("rules-sideways", std::move(scroll)))
        .child(kit::toast_strip().id("rules-toasts"));
}

// ---- The shortcuts pane ----

Element reference_row(std::string id, std::size_t index, std::string_view meaning, Element badge,
                      const kit::Theme& theme) {
    // Shared by the shortcut and the search operator tables. The meaning may shrink and the badge
    // may not, so a narrow pane takes its space from the words. The id is made of a name and an
    // index; since both tables count from zero, each must pass its own name.
    return kit::div()
        .id(std::move(id), index)
        .flex_row()
        .items_center()
        .gap_rem(1)
        .border_b_px(1)
        .border_color(theme.border)
        .text_sm()
        .py_px(6)
        .child(kit::div().flex_1().min_w_0().child(kit::text(meaning)))
        .child(std::move(badge).flex_none().border_px(1).border_color(theme.border).rounded_px(4).px_px(6).text_xs());
}

Element render_shortcut_row(std::size_t index, const i18n::ShortcutRow& row, const kit::Theme& theme) {
    return reference_row("shortcut", index, row.description, kit::div().font_semibold().child(kit::text(row.keys)),
                         theme);
}

Element render_search_operator_row(std::size_t index, const i18n::SearchOperatorRow& row, const kit::Theme& theme) {
    return reference_row("search-operator", index, row.meaning, kit::div().font_mono().child(kit::text(row.example)),
                         theme);
}

// ---- The reader ----

Element toolbar_button(std::string id, std::string_view label, std::string_view icon, const kit::Theme&) {
    // The icon is a bare name, not a path: "reply" becomes "icons/reply.svg". more_entry builds
    // its path in the same way, which lets one ToolbarItem serve the row and the menu.
    return kit::button(std::move(id), label).icon(fmt::format("icons/{}.svg", icon)).small().light().flex_none();
}

Element render_unsubscribe_offer(Workspace& ws, const model::MailMessage& candidate, const kit::Theme& theme, Cx& cx) {
    // Success is remembered by message id, so the button stays disabled with its "done" label for
    // this message only, and another candidate gets a fresh offer. A running task, in contrast,
    // disables the button whichever message it was started for.
    const bool done = ws.reading.unsubscribed.contains(candidate.id());
    return kit::div()
        .flex_row()
        .items_center()
        .gap_px(8)
        .child(small_muted(ws.texts->unsubscribe_question, theme))
        .child(kit::button("unsubscribe", done ? ws.texts->unsubscribed : ws.texts->unsubscribe_button)
                   .small()
                   .disabled(done || ws.reading.unsubscribe_task.has_value())
                   .selected(ws.popups.open == ReaderPopup::Unsubscribe)
                   .on_click(cx.listener([](Workspace& w, const kit::Click&, Cx& wcx) {
                       toggle_popup(w, ReaderPopup::Unsubscribe, wcx);
                   })));
}

std::optional<Element> render_notices(Workspace& ws, const kit::Theme& theme, Cx& cx) {
    const auto& panes = i18n::pane_texts(*ws.texts);
    const auto& thread = *ws.reading.conversation;
    const bool cut = std::ranges::any_of(thread.messages, &model::MailMessage::truncated);
    // The test is the same as body_limit < whole_body_limit. Once the limit has reached
    // whole_body_limit the offer goes away even if a message is still cut, as loading again at the
    // same limit would bring no more. The note on the cut message's own card does not depend on
    // the limit and stays.
    const bool offer_whole = cut && ws.reading.body_limit <= whole_offer_limit;
    // Returning nothing, not an empty box, keeps the header block's gap from showing around a row
    // without content.
    if (thread.earlier == 0 && !offer_whole) return std::nullopt;
    auto notices = kit::div().flex_col().gap_px(4);
    // Both notices can show together. Their buttons read the same conversation_loading flag, so
    // starting either load makes both look busy.
    if (thread.earlier > 0)
        notices.child(kit::div()
                          .flex_row()
                          .items_center()
                          .gap_px(8)
                          .child(small_muted(earlier_messages_label(panes, thread.earlier), theme))
                          .child(kit::button("load-earlier", panes.show)
                                     .small()
                                     .busy(ws.reading.conversation_loading)
                                     .on_click(cx.listener([](Workspace& w, const kit::Click&, Cx& wcx) {
                                         w.load_earlier_messages(wcx);
                                     }))));
    if (offer_whole)
        notices.child(kit::div()
                          .flex_row()
                          .items_center()
                          .gap_px(8)
                          .child(kit::text(panes.text_truncated).text_sm().text_color(theme.notice))
                          .child(kit::button("load-whole", panes.load_all)
                                     .small()
                                     .busy(ws.reading.conversation_loading)
                                     .on_click(cx.listener([](Workspace& w, const kit::Click&, Cx& wcx) {
                                         w.load_whole_message(wcx);
                                     }))));
    return notices;
}

Element render_header_block(Workspace& ws, const kit::Theme& theme, Cx& cx) {
    const auto& messages = ws.reading.conversation->messages;
    auto title = kit::div().flex_row().items_center().gap_px(8).child(kit::div().flex_1().min_w_0().child(
        kit::text(conversation_title(ws)).id("reader-title").text_size_px(1.5f * kit::rem_px).font_semibold()));
    // The count starts at two messages, which is also what message_count_label needs: its English
    // text has no singular form.
    if (messages.size() >= 2)
        title.child(small_muted(message_count_label(messages.size(), ws.texts->language), theme).id("message-count"));
    auto header = kit::div().flex_col().w_full().max_w_px(768).self_center().gap_px(6).px_px(16).pt_px(12).child(
        std::move(title));
    // The candidate is looked up anew at each build and used at once. It points into the loaded
    // messages, so it must not be held across a change of the conversation.
    if (const auto* candidate = unsubscribe_candidate(ws))
        header.child(render_unsubscribe_offer(ws, *candidate, theme, cx));
    if (auto extras = render_message_extras(ws, theme, cx)) header.child(std::move(*extras));
    if (auto notices = render_notices(ws, theme, cx)) header.child(std::move(*notices));
    return header;
}

// Laid out at its size from the start but seen, and reached by the pointer and the keys, only
// once a page has drawn: the first conversation appears once, with its page, not over a blank
// view, and nothing unseen takes a click or the focus.
Element render_web_view(const WebReader& reader) {
    const bool drawn = reader.has_drawn_a_page();
    return kit::web_view(reader.view()).id("reader-web-view").size_full().opacity(drawn ? 1.0f : 0.0f).disabled(!drawn);
}

Element render_body(Workspace& ws, const kit::Theme& theme, Cx& cx) {
    // With a web reader the conversation is shown by its web view: no native card is built and
    // reading.scroll is not attached. The code below is the path without one.
    if (ws.reading.web_reader)
        return kit::div()
            .id("reader-web")
            .flex_col()
            .flex_1()
            .min_h_0()
            .toast_area()
            .child(render_web_view(*ws.reading.web_reader));
    auto cards = kit::div().id("reader-cards").flex_col().gap_px(8).w_full().max_w_px(768).self_center().px_px(16);
    for (const auto& message : ws.reading.conversation->messages)
        cards.child(render_message_card(ws, message, theme, cx));
    return kit::div()
        .id("reader-scroll")
        .toast_area()
        .track_scroll(ws.reading.scroll)
        .flex_col()
        .flex_1()
        .min_h_0()
        .overflow_y_scroll()
        .py_px(8)
        .child(std::move(cards));
}

std::optional<Element> render_unsubscribe_popup(Workspace& ws, const kit::Theme& theme, Cx& cx) {
    const auto* candidate = unsubscribe_candidate(ws);
    // The popup can still be marked open after its candidate has gone, for example when the
    // conversation was replaced. The bottom block then draws no popup, while popups.open keeps its
    // value.
    if (!candidate) return std::nullopt;
    const auto& t = *ws.texts;
    // For the Page method confirming opens a web page, so the button says that and does not
    // promise that the unsubscribing itself is done here.
    const bool page = std::holds_alternative<unsubscribe::UnsubscribeMethod::Page>(candidate->unsubscribe.method);
    // While the task runs the confirm button is both busy and disabled, so a second click cannot
    // start it again. Cancel stays usable in that time.
    const bool running = ws.reading.unsubscribe_task.has_value();
    return kit::div()
        .flex_col()
        .gap_px(6)
        .child(small_muted(t.unsubscribe_notice(candidate->unsubscribe), theme))
        .child(kit::div()
                   .flex_row()
                   .gap_px(6)
                   .child(kit::button("unsubscribe-confirm", page ? t.open_unsubscribe_page : t.unsubscribe_button)
                              .small()
                              .emphasised()
                              .busy(running)
                              .disabled(running)
                              .on_click(
                                  cx.listener([](Workspace& w, const kit::Click&, Cx& wcx) { unsubscribe(w, wcx); })))
                   .child(kit::button("unsubscribe-cancel", t.cancel)
                              .small()
                              .on_click(cx.listener([](Workspace& w, const kit::Click&, Cx& wcx) {
                                  // This closes the popup and nothing else: a task in
                                  // unsubscribe_task that has already started is not stopped by
                                  // it.
                                  w.popups.open = ReaderPopup::None;
                                  wcx.notify();
                              }))));
}

// One entry of the More menu: closes the menu, then runs `run`.
template <class F>
Element more_entry(std::string id, std::string_view label, std::string_view icon, F run, Cx& cx) {
    auto button = kit::button(std::move(id), label).small().light().flex_none();
    // An empty icon name stands for an entry without an icon. Without the test such an entry would
    // ask for "icons/.svg".
    if (!icon.empty()) button.icon(fmt::format("icons/{}.svg", icon));
    return std::move(button).on_click(cx.listener([run](Workspace& w, const kit::Click&, Cx& wcx) {
        // Closing must come before the command. An entry such as "move-to" that had no room on the
        // row opens a popup of its own through toggle_popup; were the menu closed afterwards, that
        // popup would be closed with it.
        w.popups.open = ReaderPopup::None;
        run(w, wcx);
    }));
}

// A button of the reader's toolbar, or its entry in the More menu when the row has no room.
struct ToolbarItem {
    std::string id;
    // The label and the icon are views: labels point into the workspace's texts and icons at
    // string literals, so items are meant to be used up within one build. The id is an owned
    // string because the callers move it into the element or put a prefix before it.
    std::string_view label;
    std::string_view icon;
    // The command receives the workspace when it is run and captures no reference to it, so it can
    // outlive the build that created it inside a click listener.
    std::function<void(Workspace&, Cx&)> run;
    ReaderPopup popup = ReaderPopup::None;  // the menu it opens, selected while that is open
};

// The reply group comes first; a divider follows it on the row.
constexpr std::size_t reply_group = 3;

// The order of this list is shared. The first three entries must remain the reply group, since
// reply_group places the divider by index, and render_more_popup takes the tail of the same list.
// Seven entries are unconditional and five depend on the folder or the conversation, so the length
// is between 7 and 12 and positions after the reply group can shift between builds.
std::vector<ToolbarItem> toolbar_items(const Workspace& ws) {
    const auto& t = *ws.texts;
    const FolderCommands commands = folder_commands(ws);
    const bool starred = open_conversation_starred(ws);
    using K = model::MoveTarget::Kind;
    // Makes a command for a move whose kind alone names the target, which is why folder_id is left
    // empty. The window is asked for at the time of the click; if there is none, the command does
    // nothing.
    const auto move = [](K kind) {
        return [kind](Workspace& w, Cx& wcx) {
            if (kit::Window* win = wcx.window())
                workspace::move_selection(w, {.kind = kind, .folder_id = {}}, *win, wcx);
        };
    };
    const auto toggle = [](ReaderPopup popup) {
        return [popup](Workspace& w, Cx& wcx) { toggle_popup(w, popup, wcx); };
    };
    std::vector<ToolbarItem> items;
    items.push_back(
        {"reply", t.reply_button, "reply", [](Workspace& w, Cx& wcx) { reply_from_reader(w, false, wcx); }});
    items.push_back(
        {"reply-all", t.reply_all_button, "reply-all", [](Workspace& w, Cx& wcx) { reply_from_reader(w, true, wcx); }});
    items.push_back(
        {"forward", t.forward_button, "forward", [](Workspace& w, Cx& wcx) { forward_from_reader(w, wcx); }});
    if (commands.archive)
        items.push_back({"archive", t.archive_action, "archive", [](Workspace& w, Cx& wcx) {
                             if (kit::Window* win = wcx.window()) workspace::archive(w, *win, wcx);
                         }});
    // One flag picks both the label and the kind of move. They must change together, or a button
    // that reads as a plain delete would remove mail for good.
    items.push_back({"delete", commands.delete_forever ? t.delete_forever : t.delete_, "trash",
                     move(commands.delete_forever ? K::DeleteForever : K::Trash)});
    if (commands.to_inbox)
        items.push_back({"to-inbox", commands.not_spam ? t.not_spam : t.move_to_inbox, "inbox", move(K::Inbox)});
    if (commands.junk) items.push_back({"junk", t.mark_as_spam, "octagon-alert", move(K::Junk)});
    items.push_back({"move-to", t.move_to, "folder-input", toggle(ReaderPopup::MoveTo), ReaderPopup::MoveTo});
    items.push_back({"star", starred ? t.unstar : t.star, starred ? "star-off" : "star",
                     [](Workspace& w, Cx& wcx) { workspace::toggle_star(w, wcx); }});
    items.push_back({"unread", t.mark_unread, "mail", [](Workspace& w, Cx& wcx) { workspace::toggle_read(w, wcx); }});
    // Snooze and Remind each name their popup twice: once in the command that toggles it, and once
    // in the popup field, by which the button is drawn selected while it is open.
    if (can_snooze(ws))
        items.push_back({"snooze", t.snooze, "alarm-clock", toggle(ReaderPopup::Snooze), ReaderPopup::Snooze});
    if (last_own_message(ws))
        items.push_back({"remind", t.remind_me, "bell-ring", toggle(ReaderPopup::Remind), ReaderPopup::Remind});
    return items;
}

// How many of the items the toolbar's row shows (all until it has reported).
std::size_t toolbar_items_shown(const Workspace& ws, std::size_t items) {
    // toolbar_shown counts the row's children, which are the items plus the divider, without
    // "More…". Before the first report items + 1 stands for "all of them".
    const std::size_t children = ws.popups.toolbar_shown.value_or(items + 1);
    // The divider sits behind the three reply buttons, so it is subtracted only from counts above
    // three. With 10 items, 11 children mean 10 items, 8 mean 7, and both 4 and 3 mean 3. The min
    // covers a report made for a longer list: 11 children reported and 8 items now still gives 8.
    return std::min(items, children <= reply_group ? children : children - 1);
}

Element render_more_popup(Workspace& ws, Cx& cx) {
    const auto& panes = i18n::pane_texts(*ws.texts);
    auto row = wrapping_row("reader-popup-row").gap_px(6);
    // The toolbar's buttons that its row has no room for come first, in its order.
    auto items = toolbar_items(ws);
    // Starts at the first item that the row does not show, so each item is found in exactly one of
    // the two places; when all fit, the loop adds nothing. Moving run out is fine because this
    // list was built for this call alone.
    for (std::size_t i = toolbar_items_shown(ws, items.size()); i < items.size(); ++i)
        row.child(more_entry("more-" + items[i].id, items[i].label, items[i].icon, std::move(items[i].run), cx));
    // Printing is a command of the web view: without the web reader it does not show.
    if (ws.reading.web_reader)
        row.child(more_entry(
            "more-print", panes.print, "", [](Workspace& w, Cx& wcx) { print_message(w, wcx); }, cx));
    row.child(more_entry(
        "more-original", panes.show_original, "", [](Workspace& w, Cx& wcx) { show_original(w, wcx); }, cx));
    // Blocking a sender is offered only with a webmail client connected, the same condition the
    // rules pane puts before its form.
    if (ws.webmail.client)
        row.child(more_entry(
            "more-block", panes.block_sender, "shield-ban",
            [](Workspace& w, Cx& wcx) { block_sender_from_reader(w, wcx); }, cx));
    row.child(more_entry(
        "more-eml", panes.save_as_eml, "file-down", [](Workspace& w, Cx& wcx) { save_eml(w, wcx); }, cx));
    return row;
}

std::optional<Element> render_popup(Workspace& ws, const kit::Theme& theme, Cx& cx) {
    switch (ws.popups.open) {
    // Snooze and Remind share one renderer, and the flag tells them apart: true for snoozing,
    // false for the reminder.
    case ReaderPopup::Snooze: return render_later_popup(ws, true, cx);
    case ReaderPopup::Remind: return render_later_popup(ws, false, cx);
    case ReaderPopup::MoveTo: return render_move_menu(ws, theme, cx);
    case ReaderPopup::Unsubscribe: return render_unsubscribe_popup(ws, theme, cx);
    case ReaderPopup::More: return render_more_popup(ws, cx);
    case ReaderPopup::None: break;
    }
    // Reached for None. The bottom block then consists of the toolbar alone.
    return std::nullopt;
}

Element toolbar_button(ToolbarItem item, const Workspace& ws, const kit::Theme& theme, Cx& cx) {
    return toolbar_button(std::move(item.id), item.label, item.icon, theme)
        .selected(item.popup != ReaderPopup::None && ws.popups.open == item.popup)
        .on_click(cx.listener([run = std::move(item.run)](Workspace& w, const kit::Click&, Cx& wcx) { run(w, wcx); }));
}

// Two lines at most: the row shows the buttons it has room for, and "More…" after them, which
// lists the others.
Element render_toolbar(Workspace& ws, const kit::Theme& theme, Cx& cx) {
    // fit_lines and on_fit work as a pair: the row reports how many children it had room for, and
    // toolbar_items_shown turns that number into items for the More menu. A change to the children
    // added below must be matched by the count there.
    auto bar = wrapping_row("reader-toolbar")
                   .fit_lines(2, 1)
                   .gap_px(4)
                   .py_px(8)
                   .on_fit(cx.listener([](Workspace& w, const kit::FitCount& fit, Cx& wcx) {
                       // The count is stored on every report, even when nothing is redrawn, so
                       // that the More menu finds the current value when it is opened later.
                       w.popups.toolbar_shown = fit.shown;
                       // Only the open More menu draws the count.
                       if (w.popups.open == ReaderPopup::More) wcx.notify();
                   }));
    auto items = toolbar_items(ws);
    for (std::size_t i = 0; i < items.size(); ++i) {
        // The divider is itself a child of the row and is the extra one in toolbar_items_shown. It
        // is always added, because the list is never shorter than seven items and so index 3
        // exists.
        if (i == reply_group) bar.child(kit::div().w_px(1).h_px(16).bg(theme.border).mx_px(4));
        bar.child(toolbar_button(std::move(items[i]), ws, theme, cx));
    }
    const auto& panes = i18n::pane_texts(*ws.texts);
    // "More…" is added last and kept out of toolbar_items, so it can neither be counted as an item
    // nor end up listed in its own menu.
    bar.child(
        toolbar_button({"reader-more", panes.more_menu, "ellipsis",
                        [](Workspace& w, Cx& wcx) { toggle_popup(w, ReaderPopup::More, wcx); }, ReaderPopup::More},
                       ws, theme, cx));
    return bar;
}

Element render_bottom_block(Workspace& ws, const kit::Theme& theme, Cx& cx) {
    auto bottom =
        kit::div().flex_col().w_full().max_w_px(768).self_center().px_px(16).border_t_px(1).border_color(theme.border);
    // The popup is placed in the same column above the toolbar, so opening one makes the bottom
    // block taller and leaves less height to the body.
    if (auto popup = render_popup(ws, theme, cx))
        bottom.child(kit::div().pt_px(8).child(bounded_popup("reader-popup", std::move(*popup))));
    return std::move(bottom).child(render_toolbar(ws, theme, cx));
}

Element render_open_reader(Workspace& ws, const kit::Theme& theme, Cx& cx) {
    return pane_root("reader", ws)
        .child(render_header_block(ws, theme, cx))
        .child(render_body(ws, theme, cx))
        .child(render_bottom_block(ws, theme, cx));
}

// ---- Cards ----

std::string sender_name(const model::MailMessage& message, const i18n::Texts& texts) {
    // Falls back in two steps: the first From entry's name, then its address, and the "unknown
    // sender" text when From is empty. The empty case must be tested first, as front() on an empty
    // vector is undefined.
    if (message.summary.from.empty()) return std::string(texts.unknown_sender);
    const auto& first = message.summary.from.front();
    return first.name ? *first.name : first.email;
}

Element render_address_line(std::string_view label, const std::vector<model::EmailAddress>& addresses,
                            const kit::Theme& theme) {
    return kit::text(fmt::format("{}: {}", label, address_field::format_address_list(addresses)))
        .text_sm()
        .text_color(theme.muted_text);
}

Element render_attachment_row(Workspace& ws, const std::string& message_id, std::size_t position,
                              const model::Attachment& attachment, const kit::Theme& theme, Cx& cx) {
    // The button id joins the message id and the position, so two attachments of the same name in
    // one message still get different ids. An attachment without a name is labelled with its type.
    return kit::div()
        .flex_row()
        .items_center()
        .gap_px(8)
        .text_sm()
        .child(kit::icon("icons/paperclip.svg").size_px(14))
        .child(kit::text(attachment.name ? *attachment.name : attachment.type).min_w_0().truncate())
        .child(kit::text(text::format_size(attachment.size)).text_color(theme.muted_text))
        .child(kit::button(fmt::format("download-{}-{}", message_id, position), ws.texts->download)
                   .small()
                   .on_click(cx.listener([attachment](Workspace& w, const kit::Click&, Cx& wcx) {
                       // The listener holds its own copy of the attachment. A reference could
                       // dangle by the time of the click, since the loaded messages may have been
                       // replaced since this build.
                       save_attachment(w, attachment, wcx);
                   })));
}

// The body's formatted text, parsed again only when its markup was replaced.
std::shared_ptr<const kit::RichText> parsed_body(Reading& reading, const std::string& message_id) {
    const auto markup = reading.body_texts.find(message_id);
    // No markup for the message gives null, and the card is then drawn without a body.
    if (markup == reading.body_texts.end()) return nullptr;
    auto& parsed = reading.parsed_bodies[message_id];
    // It is the address of the markup's bytes that is compared, not their content, so an unchanged
    // body costs one pointer comparison per render. New markup must therefore arrive in another
    // buffer; bytes altered in place would leave the old parse on screen. The test of text comes
    // first for an entry that operator[] has only just created.
    if (!parsed.text || parsed.markup.view().data() != markup->second.view().data()) {
        parsed.text = std::make_shared<const kit::RichText>(kit::parse_display_markup(markup->second.view()));
        // The markup is stored beside its parse because the next render compares against it.
        // Leaving this out would parse the body again at every render.
        parsed.markup = markup->second;
    }
    return parsed.text;
}

Element render_card_header(Workspace& ws, const model::MailMessage& message, bool open, const kit::Theme& theme,
                           Cx& cx) {
    const auto& from = message.summary.from;
    // The name gives way to the date, which is shown whole.
    auto who = kit::div().flex_row().items_center().gap_px(6).flex_1().min_w_0().overflow_hidden().child(
        kit::text(sender_name(message, *ws.texts)).font_semibold().truncate());
    // The address is added only beside a name. Without a name sender_name has already returned the
    // address, and it would appear twice.
    if (!from.empty() && from.front().name)
        who.child(kit::text(from.front().email).text_sm().text_color(theme.muted_text).truncate());
    if (message.summary.flagged) who.child(kit::icon("icons/star.svg").size_px(14).text_color(theme.notice));
    // The time of sending is preferred and is converted to local time here; received_at is used as
    // it stands when the message has no sent_at.
    const auto when = message.sent_at ? when::LocalDateTime::local(*message.sent_at) : message.summary.received_at;
    // The click listener captures the message id by value, not the message, because it runs after
    // this build, when the reference may no longer be valid.
    return kit::div()
        .id("header-" + message.id())
        .flex_row()
        .items_center()
        .gap_px(8)
        .cursor_pointer()
        .child(kit::div()
                   .size_px(10)
                   .flex_none()
                   .rounded_px(5)
                   .border_px(2)
                   .border_color(open ? theme.accent : theme.border)
                   .bg(open ? theme.accent : theme.background))
        .child(std::move(who))
        .child(kit::text(when::full_date_time(when, i18n::english(*ws.texts)))
                   .flex_none()
                   .text_sm()
                   .text_color(theme.muted_text))
        .on_click(cx.listener(
            [id = message.id()](Workspace& w, const kit::Click&, Cx& wcx) { toggle_message_open(w, id, wcx); }));
}

}  // namespace

// ---- Derived values ----

std::string_view conversation_title(const Workspace& ws) {
    // Walks from the back, where the newest message is, and passes over empty subjects: with the
    // subjects "Plan", "Re: Plan" and "" the title is "Re: Plan". The view points into the
    // message, so it lasts only as long as the loaded conversation.
    if (ws.reading.conversation)
        for (auto it = ws.reading.conversation->messages.rbegin(); it != ws.reading.conversation->messages.rend(); ++it)
            if (!it->summary.subject.empty()) return it->summary.subject;
    return ws.texts->no_subject;
}

bool open_conversation_starred(const Workspace& ws) {
    const auto row = workspace::open_row(ws);
    // The star is read from the list row, not from the messages, so an open conversation that is
    // not in the list counts as not starred and the toolbar offers "star".
    return row && ws.list.rows[*row].flagged;
}

const model::MailMessage* unsubscribe_candidate(const Workspace& ws) {
    if (!ws.reading.conversation) return nullptr;
    const auto own = own_address(ws);
    const auto& messages = ws.reading.conversation->messages;
    // Goes from newest to oldest and takes the first message that passes both tests. If a
    // newsletter is followed by the user's own reply, the reply is skipped and the newsletter is
    // returned. The pointer refers to an element of the messages vector and becomes invalid when
    // that is replaced.
    for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
        if (std::holds_alternative<unsubscribe::UnsubscribeMethod::None>(it->unsubscribe.method)) continue;
        if (sent_by(*it, own)) continue;
        return &*it;
    }
    return nullptr;
}

std::string message_count_label(std::size_t count, std::uint8_t language) {
    // Language 1 selects the English text; any other value gets the Chinese one.
    // earlier_messages_label makes the same split.
    return language == 1 ? fmt::format("{} messages", count) : fmt::format("{} 封邮件", count);
}

std::string earlier_messages_label(const i18n::PaneTexts& panes, std::uint64_t count) {
    if (panes.language != 1) return fmt::format("还有 {} 封更早的邮件", count);
    // Only the English text needs a separate form for one; the Chinese sentence above is the same
    // for any count.
    return count == 1 ? std::string("1 earlier message") : fmt::format("{} earlier messages", count);
}

std::optional<Element> render_move_menu(Workspace& ws, const kit::Theme&, Cx& cx) {
    return workspace::render_move_picker(ws, cx);
}

// ---- Pieces ----

Element render_message_card(Workspace& ws, const model::MailMessage& message, const kit::Theme& theme, Cx& cx) {
    // Whether a card is open is kept in reading.expanded by message id, not in the card, so it
    // survives the rebuilding of the cards.
    const bool open = ws.reading.expanded.contains(message.id());
    auto card = kit::div()
                    .id("card-" + message.id())
                    .flex_col()
                    .gap_px(6)
                    .p_px(12)
                    .rounded_px(8)
                    .border_px(1)
                    .border_color(theme.border)
                    .bg(theme.background)
                    .child(render_card_header(ws, message, open, theme, cx));
    // A closed card returns before parsed_body is called, so a long conversation does not parse
    // bodies that nobody has opened. The preview toggles the card just as the header does, which
    // gives the closed card a larger target.
    if (!open) {
        return std::move(card).child(
            kit::text(message.summary.preview)
                .id("preview-" + message.id())
                .text_sm()
                .text_color(theme.muted_text)
                .truncate()
                .cursor_pointer()
                .on_click(cx.listener([id = message.id()](Workspace& w, const kit::Click&, Cx& wcx) {
                    toggle_message_open(w, id, wcx);
                })));
    }
    const auto& t = *ws.texts;
    if (!message.summary.to.empty()) card.child(render_address_line(t.to_label, message.summary.to, theme));
    if (!message.cc.empty()) card.child(render_address_line(t.cc_label, message.cc, theme));
    // parsed_body hands out a shared pointer to the cached text, so drawing the card again does
    // not parse or copy the body.
    if (auto body = parsed_body(ws.reading, message.id()))
        card.child(kit::rich_text(std::move(body))
                       .id("body-" + message.id())
                       .on_link([](const kit::LinkClick& link, kit::Window&) { open_card_link(link.address); }));
    if (message.truncated) card.child(kit::text(t.body_truncated).text_sm().text_color(theme.notice));
    for (std::size_t i = 0; i < message.attachments.size(); ++i)
        card.child(render_attachment_row(ws, message.id(), i, message.attachments[i], theme, cx));
    return card;
}

Element render_shortcuts_pane(Workspace& ws, const kit::Theme& theme, Cx& cx) {
    const auto& t = *ws.texts;
    const auto& panes = i18n::pane_texts(t);
    auto scroll = scroll_column("shortcuts-scroll");
    // Rows of keys and words, no control: the place for a toast while the pane shows.
    scroll.gap_px(0).toast_area();
    scroll.child(small_muted(t.g_shortcuts_hint, theme).pb_px(8));
    // The index only makes the row ids distinct within this table; the operators below count from
    // zero again under another id name.
    for (std::size_t i = 0; i < t.shortcuts.size(); ++i) scroll.child(render_shortcut_row(i, t.shortcuts[i], theme));
    scroll.child(section_heading(panes.search_operators).pt_px(16).pb_px(4));
    for (std::size_t i = 0; i < panes.search_operator_rows.size(); ++i)
        scroll.child(render_search_operator_row(i, panes.search_operator_rows[i], theme));
    return pane_root("shortcuts-pane", ws)
        .child(ws.render_pane_header(t.keyboard_shortcuts, theme, cx))
        .child(std::move(scroll));
}

Element render_reader(Workspace& ws, const kit::Theme& theme, Cx& cx) {
    // A pane other than Reader wins over the composer and the conversation. Neither is changed by
    // that, so both are there again when reading.pane returns to Reader.
    switch (ws.reading.pane) {
    case ReaderPane::Later: return render_later_pane(ws, theme, cx);
    case ReaderPane::Settings: return workspace::render_settings_pane(ws, theme, cx);
    case ReaderPane::Shortcuts: return render_shortcuts_pane(ws, theme, cx);
    case ReaderPane::Source: return render_source_pane(ws, theme, cx);
    case ReaderPane::Rules: return render_rules_pane(ws, theme, cx);
    case ReaderPane::Reader: break;
    }
    // Escape in the inline composer leaves the draft and the conversation as they are.
    if (ws.windows.composer)
        return sideways(
            "composer-sideways",
            kit::view(ws.windows.composer->view).on_action<mail::CloseReader>(cx.handler([](Workspace&, Cx&) {})));
    // The reader shown before stays in place; where it is gone, the waiting pane shows instead.
    if (ws.reading.keeps_shown()) return render_empty_reader(ws, theme, "reader").keep_shown();
    // This test guards everything below it: render_open_reader and its helpers dereference the
    // conversation directly, so a new caller of them has to make the same check.
    if (!ws.reading.conversation) return render_empty_reader(ws, theme);
    return render_open_reader(ws, theme, cx);
}

}  // namespace velmor::ui::workspace
