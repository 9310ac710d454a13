/*
 * Draws a mail-like window from plain public fields and changes those fields when the user acts.
 * `render` builds the whole element tree anew from the current state; listeners on rows, menus,
 * buttons and inputs update the state, and many also append a line to `log`. Keystrokes take a
 * second path: `bindings` maps them to actions, which the root element handles through `open_row`,
 * `toggle_star` or a toast. Row content is computed from the row number, with only the star, tick
 * and open state stored, so the long list needs no data of its own.
 */
#include "support/ui/demo_view.h"

#include <string>

#include "i18n.h"
#include "model.h"
#include "support/test_paths.h"
#include "ui/kit/window.h"
#include "ui/workspace/select.h"

namespace velmor::test::demo {

namespace kit = velmor::ui::kit;
using kit::Element;

// The last argument names the key context a binding works in. `render` sets "DemoKeys" on the list
// area and the reader, and "Demo" on the root. The search input sits in the header, outside both
// "DemoKeys" elements, so the plain-letter bindings do not cover it. "g t" is a sequence of two
// keys, not a chord.
std::vector<kit::KeyBinding> bindings() {
    return {
        kit::KeyBinding::make("j", kit::action_of<Next>(), "DemoKeys"),
        kit::KeyBinding::make("k", kit::action_of<Prev>(), "DemoKeys"),
        kit::KeyBinding::make("s", kit::action_of<Star>(), "DemoKeys"),
        kit::KeyBinding::make("g t", kit::action_of<GoTop>(), "DemoKeys"),
        kit::KeyBinding::make("ctrl-t", kit::action_of<Toast>(), "Demo"),
    };
}

// The first word follows the lowest base-8 digit of the number and the second word the next digit,
// so row 10 (10 % 8 = 2, 10 / 8 = 1) reads "lunch report #10". The word pairs repeat after 64
// rows; the number at the end keeps each subject distinct.
std::string row_subject(std::size_t ix) {
    static const char* words[] = {"Quarterly", "report", "lunch", "plans", "invoice", "travel", "notes", "draft"};
    return std::string(words[ix % 8]) + " " + words[(ix / 8) % 8] + " #" + std::to_string(ix);
}

// The adjacent literals join into one string, so the line breaks of the source add nothing: breaks
// in the text come from the br tags and the newlines. The backslashes keep the b tag and the
// entity as literal text, and the blank line after the second bullet separates the quote from what
// precedes it.
const char* const body_markup =
    "Hello **Ann**,<br><br>the *draft* is ready: see [the plan](<https://example.org/plan>) or "
    "[the file](<file:///etc/passwd>).<br>\\<b\\>\\&amp; stays as written.<br><br>• first point<br>• ~~second~~ "
    "point\n\n"
    "> a quoted line\n";

namespace {

// `who` comes first in the text because `render_pieces` finds editor events in the log by their
// prefix, "notes" or "code". A new caller with another name would be logged but not shown in the
// editor line.
std::string event_text(const char* who, const kit::InputEvent& e) {
    switch (e.kind) {
    case kit::InputEvent::Kind::changed: return std::string(who) + " changed";
    case kit::InputEvent::Kind::submitted: return std::string(who) + (e.ctrl ? " ctrl-enter" : " enter");
    case kit::InputEvent::Kind::focus_gained: return std::string(who) + " focus in";
    case kit::InputEvent::Kind::focus_lost: return std::string(who) + " focus out";
    }
    // Reached only by a kind outside the four cases, as each of them returns; the bare name then
    // stands for the event.
    return who;
}

// Compares with the ASCII range instead of calling isdigit, so neither the locale nor a negative
// char matters. The bytes of a multi-byte UTF-8 character fall outside the range and are dropped
// whole: "a1é2" gives "12".
std::string digits_only(std::string_view text) {
    std::string out;
    for (char c : text)
        if (c >= '0' && c <= '9') out += c;
    return out;
}

}  // namespace

// The inputs are made in the initialiser list because the subscriptions in the body need them to
// exist. Each subscription is stored in a member, so it is held for as long as the view is.
DemoView::DemoView(kit::Context<DemoView>& cx)
    : search(cx.make<kit::TextInput>([](auto& cx) { return kit::TextInput(cx, "Search"); })),
      notes(cx.make<kit::TextInput>([](auto& cx) { return kit::TextInput(cx, "Write a note; Ctrl+Enter keeps it"); })),
      code(cx.make<kit::TextInput>([](auto& cx) {
          kit::TextInput input(cx, "Code");
          // The purpose is not what this view relies on to keep other characters out: the change
          // listener on `code` filters the text itself.
          input.set_purpose(kit::InputPurpose::digits, cx);
          return input;
      })),
      body(std::make_shared<const kit::RichText>(kit::parse_display_markup(body_markup))) {
    // Every kind of event is logged, typing and focus changes included, and the redraw then shows
    // the newest one in the editor line of `render_pieces`.
    notes_events = cx.subscribe<kit::InputEvent>(notes, [](DemoView& v, const kit::InputEvent& e, auto& cx) {
        v.log.push_back(event_text("notes", e));
        cx.notify();
    });
    // The event is logged before the text is filtered, so the log also tells of changes whose
    // characters were then removed. Focus and submit events leave the text alone and only ask for
    // a redraw.
    code_events = cx.subscribe<kit::InputEvent>(code, [](DemoView& v, const kit::InputEvent& e, auto& cx) {
        v.log.push_back(event_text("code", e));
        if (e.kind != kit::InputEvent::Kind::changed) return cx.notify();
        // Writes back only when filtering removed something. Typing "12a" sets the text to "12";
        // should that write report a change too, the next pass finds "12" equal to its filtered
        // form and stops. Without the comparison each write could cause another.
        if (std::string kept = digits_only(e.text); kept != e.text)
            v.code.update([&](kit::TextInput& in, auto& icx) { in.set_text(kept, icx); });
        cx.notify();
    });
    // Only a submit takes effect, so `query` holds the last submitted text and not what is being
    // typed. Submitting an empty text makes `query` empty again, which turns the header's title
    // back to "Inbox".
    search_events = cx.subscribe<kit::InputEvent>(search, [](DemoView& v, const kit::InputEvent& e, auto& cx) {
        if (e.kind != kit::InputEvent::Kind::submitted) return;
        v.query = e.text;
        v.log.push_back("search " + e.text);
        cx.notify();
    });
}

// A number past the end is ignored and leaves the open row as it was, so `open` set here is a
// valid row. Clicks, the menu and the keys all come through here, which is why the scroll belongs
// here: a key can move to a row that is out of view.
void DemoView::open_row(std::size_t ix, kit::Context<DemoView>& cx) {
    if (ix >= row_count) return;
    open = ix;
    scroll.scroll_to_item(ix);
    cx.notify();
}

void DemoView::toggle_star(std::size_t ix, kit::Context<DemoView>& cx) {
    // erase returns how many elements it removed: 1 means the row was starred and is now not, 0
    // means it was absent and must be inserted. The tick handlers in `render_row` toggle in the
    // same way.
    if (!starred.erase(ix)) starred.insert(ix);
    cx.notify();
}

namespace {

// What demo row `ix` shows, as a loaded conversation.
model::MessageSummary demo_summary(std::size_t ix, bool starred) {
    model::MessageSummary row;
    row.id = "m" + std::to_string(ix);
    row.thread_id = "t" + std::to_string(ix);
    row.from = {{"sender@example.org", ix % 5 == 0 ? "Alexandra Konstantinopoulou" : "Ann Lee"}};
    row.subject = row_subject(ix);
    row.preview = "the preview of message " + std::to_string(ix) + " goes on for a while";
    // Multiplying by 7 spreads the minutes over the hour, and a minute below ten gets a leading
    // zero. Row 1 gives hour 9 and minute 7, "9:07"; row 10 gives 70 % 60 = 10 and hour 8, "8:10".
    // Times are therefore not in order down the list.
    const std::size_t minute = (ix * 7) % 60;
    row.time_text =
        model::SharedText(std::to_string(8 + ix % 10) + (minute < 10 ? ":0" : ":") + std::to_string(minute));
    // Every fourth row is a thread of 2 to 4 messages and the others are single ones: row 0 has 2,
    // row 4 has 3, row 8 has 4 and row 5 has 1.
    row.thread_size = ix % 4 == 0 ? 2 + ix % 3 : 1;
    row.unread = ix % 3 == 0;
    row.flagged = starred;
    row.has_attachment = ix % 7 == 0;
    return row;
}

}  // namespace

// Called for each row the list asks for, on each build of those rows, so everything shown is read
// afresh from `open`, `ticked` and `starred`. The listeners capture the row number by value, since
// they run long after this call has returned.
Element DemoView::render_row(std::size_t ix, const kit::Theme& theme, kit::Context<DemoView>& cx) {
    const ui::workspace::RowLook look{.open = open == ix, .ticked = ticked.contains(ix), .any_ticked = !ticked.empty()};
    // The handlers are given by position, so their order must match the members of `RowHandlers`:
    // click, mouse press, tick box, menu. The press handler stores the row in `menu_row`, which
    // `row_menu` reads to know what it is for.
    ui::workspace::RowHandlers handlers{
        cx.listener([ix](DemoView& v, const kit::Click& c, auto& cx) {
            v.log.push_back("click " + std::to_string(ix) + (c.modifiers.ctrl ? " ctrl" : ""));
            // A click with Ctrl toggles the tick and returns before `open_row`, so the open
            // conversation and the scroll position stay as they are.
            if (c.modifiers.ctrl) {
                if (!v.ticked.erase(ix)) v.ticked.insert(ix);
                cx.notify();
                return;
            }
            v.open_row(ix, cx);
        }),
        cx.listener([ix](DemoView& v, const kit::MouseDown&, auto&) { v.menu_row = ix; }),
        cx.listener([ix](DemoView& v, const kit::Click&, auto& cx) {
            v.log.push_back("check " + std::to_string(ix));
            if (!v.ticked.erase(ix)) v.ticked.insert(ix);
            cx.notify();
        }),
        cx.menu_builder(&DemoView::row_menu),
    };
    return ui::workspace::conversation_row(ix, demo_summary(ix, starred.contains(ix)), look, nullptr,
                                           std::move(handlers), i18n::english_texts, theme);
}

kit::Menu DemoView::row_menu(kit::Window&, kit::Context<DemoView>& cx) {
    kit::Menu menu;
    // The row is copied into a local that the handlers capture by value, so a later press on
    // another row, which changes `menu_row`, cannot redirect the items of a menu already built.
    // With no press recorded yet the menu is for row 0.
    const std::size_t ix = menu_row.value_or(0);
    const bool is_starred = starred.contains(ix);
    menu.item("menu-open", "Open", cx.handler([ix](DemoView& v, auto& cx) { v.open_row(ix, cx); }),
              "icons/external-link.svg");
    menu.item("menu-star", is_starred ? "Unstar" : "Star",
              cx.handler([ix](DemoView& v, auto& cx) { v.toggle_star(ix, cx); }),
              is_starred ? "icons/star-off.svg" : "icons/star.svg");
    menu.separator();
    // This second menu becomes a page of the first. Its items only write to the log: no row moves,
    // and the check mark stays on "Inbox" whatever is chosen.
    kit::Menu move;
    move.title = "Move to";
    move.check_item("move-inbox", "Inbox", true, cx.handler([](DemoView& v, auto&) { v.log.push_back("move inbox"); }));
    move.check_item("move-archive", "Archive", false,
                    cx.handler([](DemoView& v, auto&) { v.log.push_back("move archive"); }));
    menu.page("menu-move", "Move to…", std::move(move), "icons/folder.svg");
    menu.item("menu-delete", "Delete", cx.handler([](DemoView& v, auto&) { v.log.push_back("delete"); }));
    // `last` refers to the item added just before, so this line has to stay directly after
    // "Delete"; an item added in between would get the mark instead.
    menu.last().destructive = true;
    return menu;
}

Element DemoView::render_chips(const kit::Theme& theme) {
    // The names differ widely in length, one of them long enough to take a line, so that wrapping
    // is exercised with uneven rows.
    static const char* const names[] = {"ann@example.org",
                                        "Bob",
                                        "billing@shop.example",
                                        "Carla Fernández-Oliveira",
                                        "dev-list",
                                        "eve@example.net",
                                        "Frank",
                                        "a very long sender name that takes a line",
                                        "gus",
                                        "Hanna Lee"};
    auto chips = kit::div().id("chips").flex_row().flex_wrap().items_center().gap_rem(0.25f).gap_y_px(6).text_xs();
    for (std::size_t i = 0; i < std::size(names); ++i)
        chips.child(kit::div()
                        .id("chip", i)
                        .flex_row()
                        .items_center()
                        .px_px(8)
                        .py_px(2)
                        .rounded_px(10)
                        .border_px(1)
                        .border_color(theme.border)
                        .bg(theme.surface)
                        .child(names[i]));
    return chips;
}

// The box is 96 pixels high, and the 12 lines have 6 pixels of vertical padding each, 72 in all
// before any text, so the content overflows and there is something to scroll. The column is tied
// to `box_scroll`, through which the two buttons move it.
Element DemoView::render_scroll_box(const kit::Theme& theme, kit::Context<DemoView>& cx) {
    auto lines = kit::div()
                     .id("scroll-box")
                     .h_px(96)
                     .grow()
                     .overflow_y_scroll()
                     .track_scroll(box_scroll)
                     .px_px(8)
                     .bg(theme.surface)
                     .text_xs();
    for (std::size_t i = 0; i < scroll_lines; ++i)
        lines.child(kit::div().id("line", i).py_px(3).child("Line " + std::to_string(i) + " of the scrolling column"));
    auto buttons =
        kit::div()
            .flex_col()
            .gap_px(4)
            .child(kit::button("scroll-last", "Last line").small().on_click(cx.listener([](DemoView& v, auto&, auto&) {
                // The name and number must match the id given to the lines in the loop above,
                // which run from 0 to `scroll_lines` - 1, here 11.
                v.box_scroll.scroll_into_view("line", scroll_lines - 1);
            })))
            .child(kit::button("scroll-top", "Top").small().on_click(cx.listener([](DemoView& v, auto&, auto&) {
                v.box_scroll.set_offset(0);
            })));
    // The reader column lays its content out at its minimum height: the row keeps its own.
    return kit::div()
        .id("scroll-demo")
        .flex_row()
        .flex_none()
        .gap_px(8)
        .items_start()
        .child(std::move(lines))
        .child(std::move(buttons));
}

Element DemoView::render_pieces(const kit::Theme& theme, kit::Context<DemoView>& cx) {
    // Walks the log from its newest entry back to the first that starts with "notes", "code" or
    // "link", passing over row clicks, searches and the rest. The lambda is called on the spot and
    // returns a copy, so the text does not depend on the log afterwards.
    auto last_event = [&] {
        for (auto it = log.rbegin(); it != log.rend(); ++it)
            if (it->starts_with("notes") || it->starts_with("code") || it->starts_with("link")) return *it;
        return std::string("no editor event yet");
    }();
    auto markdown = kit::rich_text(body)
                        .id("markdown")
                        .flex_none()
                        .text_sm()
                        .on_link(cx.listener([](DemoView& v, const kit::LinkClick& link, auto& cx) {
                            v.log.push_back("link " + link.address);
                            cx.notify();
                        }));
    auto editors =
        kit::div()
            .id("editors")
            .flex_row()
            .items_center()
            .gap_px(8)
            .child(kit::text_input(code).id("code").w_px(110).flex_none())
            .child(kit::button("insert", "Insert greeting").small().on_click(cx.listener([](DemoView& v, auto&, auto&) {
                // Text, selection and focus in one update: the greeting's name is selected.
                v.notes.update([](kit::TextInput& in, auto& icx) {
                    // The selection covers offsets 5 up to but not including 8: "Dear " takes 0 to
                    // 4, and "Ann" takes 5 to 7. A change to the greeting must move these numbers
                    // with it.
                    in.apply({.text = "Dear Ann,\n", .selection = kit::TextSelection{5, 8}, .focus = true}, icx);
                });
            })))
            .child(kit::div()
                       .id("editor-log")
                       .grow()
                       .min_w_0()
                       .truncate()
                       .text_xs()
                       .font_mono()
                       .text_color(theme.muted_text)
                       .child(last_event));
    auto styles = kit::div()
                      .id("text-styles")
                      .flex_row()
                      .gap_px(12)
                      .text_sm()
                      .child(kit::div().id("mono-text").font_mono().child("mono 0123"))
                      .child(kit::div().id("italic-text").italic().child("italic"))
                      .child(kit::div().id("underline-text").underline().child("underline"))
                      .child(kit::text("ann@example.org (selectable)").id("selectable-text").selectable())
                      .child(kit::div().id("warning-note").text_color(theme.warning).font_medium().child("Warning"))
                      .child(kit::div().id("notice-note").text_color(theme.notice).child("Notice"));
    // The same small button in its different looks and states, each under its own id so that it
    // can be found separately. None has a click listener; they are here to be drawn.
    auto small_buttons = kit::div()
                             .id("small-buttons")
                             .flex_row()
                             .items_center()
                             .gap_px(6)
                             .child(kit::button("small-default", "Test").small())
                             .child(kit::button("small-save", "Save").small().emphasised())
                             .child(kit::button("small-row", "Remove").small().light().text_xs())
                             .child(kit::button("small-busy", "Connect").small().emphasised().busy(true))
                             .child(kit::button("small-selected", "Daily").small().selected(true))
                             .child(kit::button("small-disabled", "Weekly").small().disabled(true));
    return kit::div()
        .id("pieces")
        .gap_px(8)
        .child(std::move(markdown))
        .child(std::move(editors))
        .child(std::move(styles))
        .child(std::move(small_buttons))
        .child(render_chips(theme))
        .child(render_scroll_box(theme, cx));
}

Element DemoView::render(kit::Window& window, kit::Context<DemoView>& cx) {
    // Counts the builds of the tree, which lets a test tell whether a change caused a redraw and
    // how many.
    ++renders;
    const kit::Theme& theme = cx.theme();

    // Builds one sidebar entry that takes dropped conversations. The outer lambda may capture by
    // reference because it runs only within `render`, but the drop handler outlives it and so
    // copies the name and reaches the view through a weak handle.
    auto folder = [&](std::string name, std::size_t ix) {
        return kit::div()
            .id("folder", ix)
            .flex_row()
            .items_center()
            .gap_px(8)
            .px_px(10)
            .h_px(30)
            .rounded_px(6)
            .hover_bg(theme.hover)
            .cursor_pointer()
            .child(kit::icon(ix == 0 ? "inbox" : "folder").text_color(theme.muted_text))
            .child(kit::div().grow().truncate().child(name))
            .on_drop<ui::workspace::DraggedThreads>(
                [name, weak = cx.weak_entity()](const ui::workspace::DraggedThreads& d, kit::Window&) {
                    weak.update([&](DemoView& v, auto& cx) {
                        v.log.push_back("drop " + *d.label + " on " + name);
                        cx.notify();
                    });
                });
    };

    // The empty growing element between the folders and the "Compose" button takes up the free
    // height, which keeps the button at the bottom of the sidebar.
    auto sidebar =
        kit::div()
            .id("sidebar")
            .w_px(220)
            .flex_none()
            .h_full()
            .p_px(12)
            .gap_px(4)
            .bg(theme.surface)
            .child(kit::div()
                       .flex_row()
                       .items_center()
                       .gap_px(8)
                       .pb_px(8)
                       .child(kit::div()
                                  .size_px(28)
                                  .flex_none()
                                  .rounded_px(28 / 4.5f)
                                  .bg(kit::Color::rgb(255, 225, 77))
                                  .items_center()
                                  .justify_center()
                                  .child(kit::div()
                                             .text_size_px(16.8f)
                                             .line_height_px(28)
                                             .font_bold()
                                             .text_color(kit::Color::rgb(20, 20, 18))
                                             .child("v")))
                       .child(kit::div().flex_row().text_size_px(17).font_semibold().child("velmor").child(
                           kit::div().text_color(kit::Color::rgb(255, 225, 77)).child("."))))
            .child(folder("Inbox", 0))
            .child(folder("Archive", 1))
            .child(folder("A folder with a rather long name that is cut", 2))
            .child(kit::div().grow())
            .child(kit::button("compose", "Compose")
                       .variant(kit::ButtonVariant::suggested)
                       .on_click(cx.listener([](DemoView& v, auto&, auto&) { v.log.push_back("compose"); })));

    auto header =
        kit::div()
            .p_rem(0.75f)
            .gap_rem(0.75f)
            .border_b_px(1)
            .border_color(theme.border)
            .child(
                kit::div()
                    .flex_row()
                    .items_center()
                    .gap_px(8)
                    .child(kit::div().id("title").text_lg().font_semibold().grow().child(
                        query.empty() ? "Inbox" : "Search results"))
                    .child(kit::div().id("count").text_xs().text_color(theme.muted_text).child("100000 conversations")))
            .child(kit::div()
                       .flex_row()
                       .items_center()
                       .gap_px(6)
                       .child(kit::icon("search").text_color(theme.muted_text))
                       .child(kit::text_input(search).id("search").grow()))
            .child(
                kit::div()
                    .id("batch")
                    .flex_row()
                    .gap_px(6)
                    .child(kit::button("refresh", busy ? "Loading…" : "Refresh")
                               .busy(busy)
                               .on_click(cx.listener([](DemoView& v, auto&, auto& cx) {
                                   // Only turns `busy` on. Nothing in the view turns it off again,
                                   // so the button keeps its loading look until the field is reset
                                   // from outside.
                                   v.busy = true;
                                   cx.notify();
                               })))
                    .child(
                        kit::button("starred", "Starred").selected(!starred.empty()).variant(kit::ButtonVariant::flat))
                    .child(kit::button("disabled", "Disabled")
                               .disabled(true)
                               .on_click(cx.listener([](DemoView& v, auto&, auto&) { v.log.push_back("disabled"); }))));

    auto list_area =
        kit::div()
            .id("conversation-list")
            .key_context("DemoKeys")
            .track_focus(list_focus)
            .grow()
            .min_h_0()
            .child(kit::uniform_list(
                       "conversations", row_count, 34,
                       cx.processor([](DemoView& v, std::size_t begin, std::size_t end, kit::Window&, auto& cx) {
                           // The range is half-open and covers just the rows the list wants now,
                           // so the cost of a redraw follows that range and not the 100,000 rows.
                           // Row numbers are absolute, which keeps stars and ticks on the right
                           // rows while scrolling.
                           std::vector<Element> rows;
                           rows.reserve(end - begin);
                           for (auto i = begin; i < end; ++i) rows.push_back(v.render_row(i, cx.theme(), cx));
                           return rows;
                       }),
                       scroll)
                       .grow());

    auto list_column = kit::div()
                           .id("list-column")
                           .w_px(360)
                           .flex_none()
                           .h_full()
                           .border_r_px(1)
                           .border_color(theme.border)
                           .child(std::move(header))
                           .child(std::move(list_area));

    auto reader =
        kit::div()
            .id("reader")
            .grow()
            .h_full()
            .p_rem(1)
            .gap_rem(0.75f)
            .overflow_y_scroll()
            .key_context("DemoKeys")
            .child(kit::div()
                       .id("reader-title")
                       .text_xl()
                       .font_semibold()
                       .child(open ? row_subject(*open) : "No conversation open"))
            .child(render_pieces(theme, cx))
            .child(
                kit::div()
                    .flex_row()
                    .gap_px(8)
                    .items_center()
                    .child(kit::checkbox("remember", !starred.empty())
                               .on_toggle(cx.listener([](DemoView& v, const bool& on, auto& cx) {
                                   v.log.push_back(on ? "remember on" : "remember off");
                                   cx.notify();
                               })))
                    .child("Remember this choice")
                    .child(
                        kit::icon_button("more", "ellipsis").variant(kit::ButtonVariant::flat).tooltip("More actions")))
            .child(
                kit::div()
                    .id("hover-card")
                    .p_px(12)
                    .rounded_px(8)
                    .border_px(1)
                    .border_color(theme.border)
                    .bg(theme.surface)
                    .hover_bg(theme.hover)
                    .shadow()
                    .on_hover(cx.listener([](DemoView& v, const kit::Hover& h, auto& cx) {
                        v.hovered = h.inside;
                        cx.notify();
                    }))
                    .on_scroll_wheel(cx.listener([](DemoView& v, const kit::ScrollWheel& s, auto&) {
                        // A positive `dy` counts as down; zero falls on the "wheel up" side.
                        v.log.push_back(s.dy > 0 ? "wheel down" : "wheel up");
                    }))
                    .on_key_down(cx.listener([](DemoView& v, const kit::KeyDown& k, auto&) {
                        v.log.push_back("key " + k.keystroke.text());
                    }))
                    .child(kit::text(hovered ? "Pointer inside" : "A card with a shadow, a border and a hover colour"))
                    .child(kit::styled_text("Highlighted words stand out in the text.",
                                            {{0, 16, theme.accent, kit::Weight::bold}})))
            .child(kit::text_area(notes).id("notes").h_px(80).flex_none())
            .child(kit::image((test::data_dir() / "kit" / "picture.svg").string()).id("picture").size_px(64))
            .child(kit::div()
                       .id("web")
                       .h_px(80)
                       .rounded_px(6)
                       .bg(theme.surface)
                       .items_center()
                       .justify_center()
                       .text_color(theme.muted_text)
                       .child("web view"));

    (void)window;
    // The actions are handled on the root, so they work from both "DemoKeys" areas. Next stops at
    // the last row: from 99,999 the minimum of 100,000 and 99,999 is 99,999. Prev tests for a row
    // above 0 before subtracting, as the unsigned number would wrap round. With nothing open, both
    // open row 0.
    return kit::div()
        .id("demo")
        .key_context("Demo")
        .flex_row()
        .size_full()
        .bg(theme.background)
        .text_color(theme.text)
        .on_action<Next>(cx.handler(
            [](DemoView& v, auto& cx) { v.open_row(v.open ? std::min(*v.open + 1, row_count - 1) : 0, cx); }))
        .on_action<Prev>(
            cx.handler([](DemoView& v, auto& cx) { v.open_row(v.open && *v.open > 0 ? *v.open - 1 : 0, cx); }))
        .on_action<Star>(cx.handler([](DemoView& v, auto& cx) {
            // Without an open row there is nothing to star, and the key does nothing.
            if (v.open) v.toggle_star(*v.open, cx);
        }))
        .on_action<GoTop>(cx.handler([](DemoView& v, auto& cx) { v.open_row(0, cx); }))
        .on_action<Toast>(cx.handler([](DemoView& v, auto& cx) {
            v.log.push_back("toast");
            kit::Toast t;
            t.kind = kit::Toast::Kind::error;
            t.text = "Could not <b>move</b> 2 conversations";
            t.button = "Undo";
            t.on_button = cx.handler([](DemoView& v, auto&) { v.log.push_back("undo"); });
            // The log entry is written even when the context has no window; only the toast itself
            // needs one. Its button reports back through the handler set above, which logs "undo".
            if (cx.window()) cx.window()->push_toast(std::move(t));
        }))
        .child(std::move(sidebar))
        .child(std::move(list_column))
        .child(std::move(reader));
}

}  // namespace velmor::test::demo
