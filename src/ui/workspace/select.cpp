#include "ui/workspace/select.h"

#include <fmt/format.h>

#include <algorithm>

#include "platform/unicode.h"
#include "ui/kit/window.h"

namespace velmor::ui::workspace {

namespace {

using kit::Element;
using model::MessageSummary;

bool english(const i18n::Texts& texts) { return texts.language == 1; }

date::local_days stored_day(const MessageSummary& row) { return date::floor<date::days>(row.received_at.wall()); }

}  // namespace

std::vector<ListRow> list_rows(std::span<const MessageSummary> rows, bool more) {
    std::vector<ListRow> items;
    items.reserve(rows.size() + rows.size() / 8 + 2);
    std::optional<date::local_days> day;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto this_day = stored_day(rows[i]);
        if (day != this_day) {
            items.push_back(ListRow::day_header(i));
            day = this_day;
        }
        items.push_back(ListRow::conversation(i));
    }
    if (more) items.push_back(ListRow::load_more());
    return items;
}

std::size_t list_position_of_row(std::span<const ListRow> items, std::size_t ix) {
    // Items are in row order, so the conversation item is found by bisection.
    const auto it = std::lower_bound(items.begin(), items.end(), ix, [](const ListRow& item, std::size_t row) {
        if (item.kind == ListRow::Kind::LoadMore) return false;
        return item.index < row || (item.index == row && item.kind == ListRow::Kind::DayHeader);
    });
    if (it != items.end() && it->kind == ListRow::Kind::Conversation && it->index == ix)
        return static_cast<std::size_t>(it - items.begin());
    return ix;
}

std::string_view subject_text(const MessageSummary& row, const i18n::Texts& texts) {
    return row.subject.empty() ? texts.no_subject : std::string_view(row.subject);
}

SubjectLine subject_line(const MessageSummary& row, const i18n::Texts& texts) {
    SubjectLine line{std::string(subject_text(row, texts)), 0};
    line.muted_from = line.text.size();
    if (!row.preview.empty()) {
        line.text += " \u2014 ";
        line.text += row.preview;
    }
    return line;
}

std::string row_display_name(const MessageSummary& row, bool recipients, std::string_view own_address,
                             const i18n::Texts& texts) {
    const auto& list = recipients ? row.to : row.from;
    if (list.empty()) return std::string(texts.unknown_sender);
    const auto& first = list.front();
    if (!own_address.empty() && unicode::equal_ignoring_ascii_case(first.email, own_address)) return std::string(texts.me);
    return first.name ? *first.name : first.email;
}

std::string conversation_count_text(std::uint64_t count, const i18n::Texts& texts) {
    if (!english(texts)) return fmt::format("共 {} 个会话", count);
    return count == 1 ? std::string("1 conversation") : fmt::format("{} conversations", count);
}

std::string selected_count_text(std::size_t count, const i18n::Texts& texts) {
    if (!english(texts)) return fmt::format("已选 {} 个会话", count);
    return count == 1 ? std::string("1 conversation selected") : fmt::format("{} conversations selected", count);
}

DraggedThreads DraggedThreads::group(std::vector<std::string> thread_ids, const i18n::Texts& texts) {
    const auto n = thread_ids.size();
    std::string label = !english(texts) ? fmt::format("{} 个会话", n)
                        : n == 1        ? std::string("1 conversation")
                                        : fmt::format("{} conversations", n);
    return {std::make_shared<const std::string>(std::move(label)),
            std::make_shared<const std::vector<std::string>>(std::move(thread_ids))};
}

DraggedThreads DraggedThreads::for_row(std::string_view thread_id, std::string_view subject, bool ticked,
                                       const DraggedThreads* group) {
    if (ticked && group) return *group;
    return {std::make_shared<const std::string>(subject),
            std::make_shared<const std::vector<std::string>>(std::vector<std::string>{std::string(thread_id)})};
}

Element DraggedThreads::render(const DraggedThreads& payload, kit::Window& window) {
    const kit::Theme& theme = window.app().theme();
    return kit::div()
        .id("drag-preview")
        .py_rem(0.375f)
        .px_rem(0.75f)
        .rounded_px(6)
        .bg(theme.accent)
        .text_color(theme.accent_text)
        .text_sm()
        .max_w_px(280)
        .truncate()
        .child(payload.label ? std::string_view(*payload.label) : std::string_view());
}

void update_selection(std::span<const MessageSummary> rows, TickedSet& ticked, std::optional<std::size_t> anchor,
                      std::optional<std::size_t> open_row, std::size_t clicked, bool toggle, bool shift) {
    const std::size_t n = rows.size();
    if (clicked >= n) return;
    if (shift) {
        const std::size_t start = std::min(anchor.value_or(open_row.value_or(clicked)), n - 1);
        for (std::size_t i = std::min(start, clicked); i <= std::max(start, clicked); ++i) ticked.insert(rows[i].thread_id);
        return;
    }
    if (!toggle) return;
    const std::string& id = rows[clicked].thread_id;
    if (ticked.empty() && open_row && *open_row < n && rows[*open_row].thread_id != id) ticked.insert(rows[*open_row].thread_id);
    if (!ticked.erase(id)) ticked.insert(id);
}

std::vector<std::string> collect_checked_thread_ids(std::span<const MessageSummary> rows, const TickedSet& ticked) {
    std::vector<std::string> ids;
    if (ticked.empty()) return ids;
    for (const auto& row : rows)
        if (ticked.contains(row.thread_id)) ids.push_back(row.thread_id);
    return ids;
}

std::vector<std::string> collect_checked_message_ids(std::span<const MessageSummary> rows, const TickedSet& ticked) {
    std::vector<std::string> ids;
    if (ticked.empty()) return ids;
    for (const auto& row : rows)
        if (ticked.contains(row.thread_id)) ids.push_back(row.id);
    return ids;
}

std::vector<std::string> collect_folder_ids_except(std::span<const model::Folder> folders, const model::Folder* leave_out,
                                                   bool keep_all) {
    std::vector<std::string> ids;
    ids.reserve(folders.size());
    for (const auto& folder : folders)
        if (keep_all || !leave_out || folder.id != leave_out->id) ids.push_back(folder.id);
    return ids;
}

std::optional<std::size_t> row_of_thread(std::span<const MessageSummary> rows, std::string_view thread_id) {
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].thread_id == thread_id) return i;
    return std::nullopt;
}

Element conversation_row(std::size_t ix, const MessageSummary& row, const RowLook& look, const DraggedThreads* group,
                         RowHandlers handlers, const i18n::Texts& texts, const kit::Theme& theme) {
    const auto weight = row.unread ? kit::Weight::semibold : kit::Weight::normal;
    auto el = kit::div()
                  .id("row", ix)
                  .flex_row()
                  .h_px(list_item_height)
                  .w_full()
                  .text_sm()
                  .px_rem(1)
                  .gap_rem(0.625f)
                  .items_center()
                  .cursor_pointer();
    // An open or ticked row keeps its selection colour under the pointer.
    look.open || look.ticked ? el.bg(theme.selection) : el.hover_bg(theme.hover);
    el.on_click(std::move(handlers.click))
        .on_mouse_down(kit::MouseButton::right, std::move(handlers.right_press))
        .on_drag(DraggedThreads::for_row(row.thread_id, subject_text(row, texts), look.ticked, group), DraggedThreads::render);

    if (row.unread)
        el.child(kit::div().id("unread", ix).absolute().left_px(0).top_px(9).w_px(6).h_px(16).rounded_right_px(3).bg(theme.accent));
    if (look.any_ticked) {
        auto check = kit::div()
                         .id("check", ix)
                         .size_px(16)
                         .flex_none()
                         .border_px(1)
                         .rounded_px(4)
                         .cursor_pointer()
                         .items_center()
                         .justify_center()
                         .border_color(look.ticked ? theme.accent : theme.border)
                         .bg(look.ticked ? theme.accent : theme.background)
                         .on_click(std::move(handlers.check));
        if (look.ticked) check.child(kit::icon("check").size_px(12).text_color(theme.accent_text));
        el.child(std::move(check));
    }
    el.child(kit::div()
                 .id("time", ix)
                 .w_px(40)
                 .flex_none()
                 .items_end()
                 .text_xs()
                 .text_color(theme.muted_text)
                 .child(row.time_text.view()));
    el.child(kit::div()
                 .id("name", ix)
                 .max_w_px(row_name_width)
                 .flex_none()
                 .truncate()
                 .font_weight(weight)
                 .child(row_display_name(row, look.recipients, look.own_address, texts)));
    if (row.thread_size >= 2)
        el.child(kit::div().id("count", ix).flex_none().text_xs().text_color(theme.muted_text).child(std::to_string(row.thread_size)));
    auto line = subject_line(row, texts);
    const std::size_t end = line.text.size();
    el.child(kit::div()
                 .id("subject", ix)
                 .grow()
                 .shrink()
                 .min_w_0()
                 .truncate()
                 .font_weight(weight)
                 .child(kit::styled_text(line.text, {{line.muted_from, end, theme.muted_text, kit::Weight::normal}})));
    if (row.has_attachment) el.child(kit::icon("paperclip").id("attachment", ix).flex_none().text_color(theme.muted_text));
    if (row.flagged) el.child(kit::icon("star").id("star", ix).flex_none().text_color(theme.star));
    return kit::context_menu(std::move(el), std::move(handlers.menu));
}

Element load_more_item(bool loading, kit::Handler<kit::Click> click, const i18n::Texts& texts) {
    return kit::div().w_full().h_px(list_item_height).flex_row().items_center().justify_center().child(
        kit::button("load-more", loading ? texts.loading : texts.load_more).busy(loading).on_click(std::move(click)));
}

Element day_header(const MessageSummary& first, const when::LocalDateTime& now, const i18n::Texts& texts,
                   const kit::Theme& theme) {
    const auto label = when::day_label(when::LocalDateTime::local(first.received_at.instant), now, english(texts));
    return kit::div()
        .flex_row()
        .w_full()
        .h_px(list_item_height)
        .items_end()
        .px_rem(1)
        .pb_rem(0.25f)
        .child(kit::text(label).text_xs().font_medium().text_color(theme.muted_text));
}

}  // namespace velmor::ui::workspace
