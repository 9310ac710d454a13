// The composer's address fields as the user types: suggestions from the correspondents and the
// WebMail directory, the pick that completes the address, and the popup that shows them.
#include <algorithm>
#include <chrono>

#include "address_field.h"
#include "platform/unicode.h"
#include "recipients.h"
#include "ui/composer/composer.h"
#include "ui/jobs.h"

namespace velmor::ui::composer {

namespace {

using Cx = kit::Context<Composer>;
using namespace std::chrono_literals;

// The pause after the last key before the directory is asked.
constexpr auto directory_pause = 150ms;
// How long a popup stays after its field lost the focus, so a click on a row still lands.
constexpr auto hide_after_blur = 250ms;

// The correspondents the composer opened with that match the field's text.
std::vector<model::EmailAddress> local_suggestions(const Composer& c, std::string_view field) {
    // Without a correspondents list the popup starts empty; the directory can still fill it if
    // there is a WebMail client.
    if (!c.correspondents) return {};
    return recipients::suggest_recipients(*c.correspondents, field);
}

// The row's label: the address alone, or the name, two spaces and the address in brackets.
std::string suggestion_label(const model::EmailAddress& address) {
    if (!address.name) return address.email;
    return *address.name + "  <" + address.email + ">";
}

}  // namespace

// To leaves the switch by break and shares the final return, so every path ends in one of the
// three inputs.
const kit::Entity<kit::TextInput>& Composer::address_input(RecipientField field) const {
    switch (field) {
    case RecipientField::To: break;
    case RecipientField::Cc: return cc_input;
    case RecipientField::Bcc: return bcc_input;
    }
    return to_input;
}

// Each change shows the local matches at once and asks the directory after a pause. people_task
// has one slot for the hide after a blur, the pause and the search, so starting one replaces
// whichever was there.
void Composer::on_recipient_input(RecipientField field, const kit::InputEvent& event, Cx& cx) {
    using Kind = kit::InputEvent::Kind;
    if (event.kind == Kind::submitted) {
        // Enter takes row 0, the one render_suggestions highlights. Ctrl+Enter picks nothing,
        // since it belongs to sending the message.
        if (!event.ctrl && suggestion_field == field && !suggestions.empty()) accept_suggestion(0, cx);
        return;
    }
    if (event.kind == Kind::focus_lost) {
        // A field that does not own the popup must not put its hide timer over the pending work of
        // the field that does.
        if (suggestion_field != field) return;
        people_task = cx.timer(hide_after_blur, [field](Composer& c, Cx& ccx) {
            // The popup may have moved to another field during the 250 ms, and then it stays.
            if (c.suggestion_field == field) c.hide_suggestions(ccx);
        });
        return;
    }
    if (event.kind != Kind::changed) return;
    const std::string& text = address_input(field).read().text();
    // Only the trimmed fragment being typed goes to the directory. It is copied into a string
    // because the timer and the search run after this call has returned.
    const std::string query(unicode::trim(recipients::split_recipient_input(text).fragment));
    if (query.empty()) {
        hide_suggestions(cx);
        return;
    }
    // Set even when nothing matches locally, because apply_directory_results drops an answer whose
    // field is not the current one.
    suggestion_field = field;
    suggestions = local_suggestions(*this, text);
    directory_marks.clear();
    cx.notify();
    if (!webmail_client) {
        // No directory timer will take the slot here, so a hide left by an earlier blur is
        // dropped; it would close the list just built.
        people_task.reset();
        return;
    }
    // Keys at 0, 100 and 200 ms lead to one search, at 350 ms, as each change replaces the timer
    // before it.
    people_task = cx.timer(directory_pause, [query, field](Composer& c, Cx& ccx) {
        if (!c.webmail_client) return;
        c.people_task =
            spawn_blocking_then(c.webmail_client, ccx.window_handle(), ccx, jobs::search_directory_job(query),
                                [field](Composer& view, jobs::DirectoryResult answer, kit::Window&, Cx& vcx) {
                                    view.apply_directory_results(std::move(answer), field, vcx);
                                });
    });
}

// Replaces the local list with one that has the directory's matches first and then local ones as
// far as there is room.
void Composer::apply_directory_results(jobs::DirectoryResult answer, RecipientField field, Cx& cx) {
    // A failed search leaves the local suggestions standing, and an answer for a closed popup or
    // another field is ignored.
    if (!answer || suggestion_field != field) return;
    // Read again rather than taken from the query, so that the filter and the local matches follow
    // what the field holds now.
    const std::string& text = address_input(field).read().text();
    directory_marks.clear();
    std::vector<model::EmailAddress> found;
    for (const auto& entry : *answer) {
        // Kept in lower case, the form render_suggestions looks up when it decides which rows get
        // the directory tag.
        if (entry.from_directory) directory_marks.insert(unicode::ascii_lower(entry.email));
        found.push_back({entry.email, entry.name});
    }
    auto merged = recipients::filter_directory_suggestions(text, std::move(found));
    for (auto& local : local_suggestions(*this, text)) {
        if (merged.size() >= max_suggestions) break;
        const std::string email = unicode::ascii_lower(local.email);
        // Addresses are compared without regard to ASCII case, so Ann@ and ann@ at one domain give
        // one row, and the directory's entry is the one kept.
        if (std::ranges::none_of(merged, [&](const auto& m) { return unicode::ascii_lower(m.email) == email; }))
            merged.push_back(std::move(local));
    }
    suggestions = std::move(merged);
    cx.notify();
}

void Composer::accept_suggestion(std::size_t index, Cx& cx) {
    if (index >= suggestions.size() || !suggestion_field) return;
    const model::EmailAddress picked = suggestions[index];
    address_input(*suggestion_field).update([&](kit::TextInput& input, kit::Context<kit::TextInput>& icx) {
        const std::string completed = recipients::complete_recipient(input.text(), picked);
        // The caret counts characters, not bytes, and goes to the end of the completed text, ready
        // for the next address.
        input.apply({.edit = kit::edit_between(input.text(), completed),
                     .selection = kit::TextSelection::caret(kit::char_count(completed)),
                     .focus = true},
                    icx);
    });
    // Comes after the update, which still needs suggestion_field to find the input.
    hide_suggestions(cx);
    count_change(cx);
}

void Composer::hide_suggestions(Cx& cx) {
    suggestion_field.reset();
    suggestions.clear();
    directory_marks.clear();
    people_task.reset();
    cx.notify();
}

std::optional<kit::Element> Composer::render_suggestions(RecipientField field, Cx& cx) {
    if (suggestion_field != field || suggestions.empty()) return std::nullopt;
    const kit::Theme& theme = cx.theme();
    auto panel = kit::div()
                     .id("suggestions")
                     .flex_col()
                     .ml_px(76)
                     .my_px(4)
                     .p_rem(0.25)
                     .border_px(1)
                     .border_color(theme.border)
                     .rounded_px(6)
                     .bg(theme.surface);
    const std::string_view tag = i18n::extra_texts(*texts).directory;
    for (std::size_t i = 0; i < suggestions.size(); ++i) {
        const auto& address = suggestions[i];
        // The click handler holds just the index; accept_suggestion checks it against the list as
        // it is at the time of the click.
        auto row =
            kit::div()
                .id("suggestion", i)
                .flex_row()
                .items_center()
                .py_rem(0.25)
                .px_rem(0.5)
                .gap_rem(0.5)
                .rounded_px(4)
                .text_sm()
                .cursor_pointer()
                .hover_bg(theme.hover)
                .child(kit::text(suggestion_label(address)).truncate().grow())
                .on_click(cx.listener([i](Composer& c, const kit::Click&, Cx& ccx) { c.accept_suggestion(i, ccx); }));
        if (i == 0) row.bg(theme.selection);
        if (directory_marks.contains(unicode::ascii_lower(address.email)))
            row.child(kit::text(tag).id("suggestion-tag", i).shrink_0().text_xs().text_color(theme.muted_text));
        panel.child(std::move(row));
    }
    return panel;
}

}  // namespace velmor::ui::composer
