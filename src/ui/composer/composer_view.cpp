// The composer's element tree: header, toolbar, body or preview, quoted text, attachments and
// shared links, notice, options, send-later panel and the button row; and the body editor's
// side of the formatting commands.
#include <algorithm>
#include <ctime>
#include <mutex>

#include "compose.h"
#include "compose/markdown.h"
#include "compose/pictures.h"
#include "compose/replies.h"
#include "platform/log.h"
#include "platform/unicode.h"
#include "text.h"
#include "ui/actions.h"
#include "ui/composer/composer.h"
#include "ui/kit/files.h"
#include "ui/kit/menu.h"
#include "ui/kit/theme.h"
#include "ui/kit/window.h"

namespace velmor::ui::composer {

// Shared between the composer and the web view's request handler. The mutex guards the document,
// which one side replaces and the other copies; the number is touched in show_preview alone.
struct PreviewPage {
    std::mutex mutex;
    std::string document;
    std::uint64_t number = 0;  // each new document gets its own address
};

namespace {

using Cx = kit::Context<Composer>;
using compose::FormatKind;

// The address of the page, the navigation check and the content filter all build on this name, so
// they must change together.
constexpr std::string_view preview_scheme = "velmor-preview";
constexpr std::string_view log_target = "composer";
constexpr float label_width = 64;
// Lines of the original's text, not counting its header: the excerpt has at most 9 rows, of which
// the box shows 5 and scrolls to the rest.
constexpr std::size_t quote_preview_lines = 8;
// The quoted original's box, at most 110 px high, shows whole rows of one height.
constexpr float quote_line_px = 22;
// 5 rows of 22 px make exactly 110 px, so raising either number stops the build at the assertion
// below.
constexpr std::size_t quote_box_lines = 5;
static_assert(quote_box_lines * quote_line_px <= 110);
// A quoted line this long may be cut short with an ellipsis at the narrowest composer.
constexpr std::size_t quote_fitting_bytes = 40;

// The composer's own texts, one table per language.
struct Labels {
    // The tables fill these members by position. A new text must be added at the same place here
    // and in both tables; since all members have one type, swapped strings compile without
    // complaint.
    std::string_view title_new, title_reply, title_forward, from, to, cc, bcc, subject, formatted, plain;
    std::string_view bold, italic, link, bulleted, numbered, quote, picture, picture_hint, preview, edit, hint;
    std::string_view quoted_text, remove_quote, show_whole_quote, uploading, remove, link_tag, progress, valid_until;
    std::string_view request_receipt, notify_downloads, tomorrow_morning, tomorrow_afternoon, monday, schedule;
    std::string_view send, sending, send_later, attach, share, share_hint, new_window, new_window_hint;
    std::string_view close, close_hint, discard_warning, cancel, discard;
};

constexpr Labels english_labels{
    "New message",
    "Reply",
    "Forward",
    "From",
    "To",
    "Cc",
    "Bcc",
    "Subject",
    "Formatted",
    "Plain text",
    "Bold",
    "Italic",
    "Link",
    "Bulleted list",
    "Numbered list",
    "Quote",
    "Picture",
    "Put a picture in the text (sent with the message)",
    "Preview",
    "Edit",
    "**bold** \u00b7 _italic_ \u00b7 [text](https://\u2026) \u00b7 - list \u00b7 1. numbered \u00b7 > quote",
    "Quoted text",
    "Remove quoted text",
    "Show all",
    "Uploading\u2026",
    "Remove",
    "Link",
    "Uploading ",
    "available until ",
    "Request a read receipt",
    "Email me when a file is first downloaded",
    "Tomorrow 8:00",
    "Tomorrow 13:00",
    "Monday 8:00",
    "Schedule",
    "Send",
    "Sending\u2026",
    "Send later",
    "Attach",
    "Share as link",
    "Upload a large file to WebMail; the message carries a download link",
    "New window",
    "Keep writing in a window of its own, and read other mail meanwhile",
    "Close",
    "Close; the draft stays in Drafts",
    "What you wrote is lost, and the copy saved in Drafts is deleted.",
    "Cancel",
    "Discard"};

constexpr Labels chinese_labels{
    "新邮件",
    "回复",
    "转发",
    "发件人",
    "收件人",
    "抄送",
    "密送",
    "主题",
    "格式",
    "纯文本",
    "粗体",
    "斜体",
    "链接",
    "项目符号列表",
    "编号列表",
    "引用",
    "图片",
    "在正文中插入图片（随邮件一起发送）",
    "预览",
    "编辑",
    "**粗体** \u00b7 _斜体_ \u00b7 [文字](https://\u2026) \u00b7 - 列表 \u00b7 1. 编号 \u00b7 > 引用",
    "引用的原文",
    "不带原文",
    "显示全部",
    "正在上传\u2026",
    "移除",
    "链接",
    "正在上传 ",
    "有效期至 ",
    "请求已读回执",
    "文件首次被下载时发邮件通知我",
    "明天 8:00",
    "明天 13:00",
    "周一 8:00",
    "定时",
    "发送",
    "正在发送\u2026",
    "定时发送",
    "添加附件",
    "以链接分享",
    "把大文件上传到 WebMail，邮件里只带下载链接",
    "新窗口",
    "在单独的窗口中继续写，同时可以阅读其他邮件",
    "关闭",
    "关闭，草稿留在草稿箱里",
    "写的内容会丢失，草稿箱里保存的副本也会删除。",
    "取消",
    "舍弃"};

// There are two tables, so whatever is not English gets the Chinese one.
const Labels& labels_for(const i18n::Texts& texts) { return i18n::english(texts) ? english_labels : chinese_labels; }

// The byte offset of character `chars` of `text`, clamped to its end.
std::size_t byte_offset(std::string_view text, std::size_t chars) {
    // Each round steps over one lead byte and then over its continuation bytes, those of the form
    // 10xxxxxx. In "aéb", character 2 is byte 3, because é takes two bytes.
    std::size_t i = 0;
    for (; i < text.size() && chars > 0; --chars) {
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    }
    return i;
}

// The way back from byte_offset: byte 3 of "aéb" is character 2. A byte offset past the end counts
// as the end.
std::size_t char_offset(std::string_view text, std::size_t bytes) {
    return kit::char_count(text.substr(0, std::min(bytes, text.size())));
}

// The header rows and the body come first in the Tab order, before the toolbar between them.
kit::Element field_row(std::string_view label, kit::Element input, const kit::Theme& theme) {
    return kit::div()
        .tab_first()
        .flex_row()
        .items_center()
        .gap_rem(0.5)
        .child(kit::text(label).w_px(label_width).shrink_0().text_color(theme.muted_text))
        .child(std::move(input).grow());
}

// A mode that is neither a reply nor a forward is titled as a new message.
std::string_view title_text(const compose::ComposeMode& mode, const Labels& l) {
    if (std::holds_alternative<compose::ComposeMode::Reply>(mode.kind)) return l.title_reply;
    if (std::holds_alternative<compose::ComposeMode::Forward>(mode.kind)) return l.title_forward;
    return l.title_new;
}

// The header of the quoted original and its first lines.
std::string quote_excerpt(const compose::QuotedOriginal& quote) {
    // The text is cut at its line breaks and stops after eight lines or at its end, whichever
    // comes first. "a\nb" gives the header, a and b; a text that ends in a line break gives an
    // empty last row.
    std::string out = quote.header + "\n";
    std::size_t start = 0;
    for (std::size_t line = 0; line < quote_preview_lines; ++line) {
        const auto end = quote.text.find('\n', start);
        if (line > 0) out += '\n';
        out += quote.text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (end == std::string::npos) break;
        // At most the size of the text, when the break was its last character; substr accepts that
        // position and returns an empty string.
        start = end + 1;
    }
    return out;
}

// The day is that of the user's time zone, so an instant late in the evening UTC may show as the
// next day. The ten characters of the date and the closing zero fit in the 16 bytes.
std::string local_date(when::Instant instant) {
    const std::time_t t = std::chrono::system_clock::to_time_t(instant);
    std::tm tm{};
    localtime_r(&t, &tm);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &tm);
    return text;
}

std::string progress_percent(const SharedLinkSlot& slot) {
    // No counter yet means nothing sent. The cap at the file's size keeps the result at 100 or
    // less should the counter run past it.
    const std::uint64_t sent = slot.sent ? std::min<std::uint64_t>(slot.sent->load(), slot.size) : 0;
    // Division rounds down, so 999 of 1000 bytes shows 99. A size of zero is answered with 0
    // instead of being divided by.
    return std::to_string(slot.size == 0 ? 0 : sent * 100 / slot.size);
}

}  // namespace

// ---- Formatting ----

void format_body_input(const kit::Entity<kit::TextInput>& body, FormatKind kind) {
    body.update([kind](kit::TextInput& input, kit::Context<kit::TextInput>& icx) {
        // A copy, because the old text is needed for the offsets until the edit is handed over.
        const std::string old = input.text();
        const auto& sel = input.selection();
        // The input counts its selection in characters while apply_format works in bytes, so
        // offsets are converted on the way in and again on the way out. In "é x" the x is
        // character 2 but byte 3.
        const auto edit = compose::apply_format(old, byte_offset(old, sel.anchor), byte_offset(old, sel.head), kind);
        // The new selection refers to the text after the edit, so that text is built here to count
        // its characters. The replaced range below refers to the old text.
        const std::string text = old.substr(0, edit.replace_start) + edit.replacement + old.substr(edit.replace_end);
        const kit::TextSelection selected{char_offset(text, edit.select_start), char_offset(text, edit.select_end)};
        // Edit, selection and focus go in as one step, so the selection is not applied to the text
        // as it was before the edit. The focus returns to the body after a click on a toolbar
        // button.
        input.apply({.edit = kit::TextEdit{char_offset(old, edit.replace_start), char_offset(old, edit.replace_end),
                                           edit.replacement},
                     .selection = selected,
                     .focus = true},
                    icx);
    });
}

void focus_input(const kit::Entity<kit::TextInput>& input) {
    input.update([](kit::TextInput& i, kit::Context<kit::TextInput>& icx) { i.focus(icx); });
}

void focus_body_at_start(const kit::Entity<kit::TextInput>& body) {
    body.update([](kit::TextInput& input, kit::Context<kit::TextInput>& icx) {
        // No text is given, so the body keeps what it holds; the caret goes before its first
        // character.
        input.apply({.text = std::nullopt, .selection = kit::TextSelection::caret(0), .focus = true}, icx);
    });
}

void insert_at_cursor(const kit::Entity<kit::TextInput>& body, std::string_view inserted) {
    // The update's function owns a copy of the text, independent of what the caller's view points
    // to.
    body.update([inserted = std::string(inserted)](kit::TextInput& input, kit::Context<kit::TextInput>& icx) {
        const auto& sel = input.selection();
        // The caret ends up behind the insertion: with characters 3 to 5 selected and four
        // inserted, they are replaced and the caret stands at 7. It is worked out from the
        // selection as it was before the edit.
        const auto caret = kit::TextSelection::caret(sel.start() + kit::char_count(inserted));
        input.apply({.edit = kit::TextEdit{sel.start(), sel.end(), inserted}, .selection = caret, .focus = true}, icx);
    });
}

void remove_picture_reference(const kit::Entity<kit::TextInput>& body, std::string_view content_id) {
    body.update([id = std::string(content_id)](kit::TextInput& input, kit::Context<kit::TextInput>& icx) {
        // An empty result means there is nothing to remove, and the input is left alone. Otherwise
        // a plain edit is made, which asks for neither focus nor a new selection.
        if (auto text = compose::without_picture_reference(input.text(), id))
            input.edit(kit::edit_between(input.text(), *text), icx);
    });
}

void on_identity_change(const kit::Entity<kit::TextInput>& body, std::string_view old_signature,
                        std::string_view new_signature, bool plain_text) {
    // With no old signature there is no block to find, so the new identity's signature is not
    // added to the body either.
    if (old_signature.empty()) return;
    const std::string old_block = compose::signature_block(old_signature, plain_text);
    // An empty new signature yields an empty block, so the old one is removed rather than
    // replaced.
    const std::string new_block =
        new_signature.empty() ? std::string() : compose::signature_block(new_signature, plain_text);
    body.update([&](kit::TextInput& input, kit::Context<kit::TextInput>& icx) {
        const std::string& text = input.text();
        // The search runs from the end, so the same words further up in the message are not taken
        // for the signature.
        const auto at = text.rfind(old_block);
        // A signature the user has edited no longer matches, and the body then stays as written.
        if (at == std::string::npos) return;
        input.edit({char_offset(text, at), char_offset(text, at + old_block.size()), new_block}, icx);
    });
}

// The first of each pair is the address, which choose_identity takes; the second is the label
// shown in the menu and on the From button.
std::vector<std::pair<std::string, std::string>> identity_menu_entries(const std::vector<model::Identity>& identities) {
    std::vector<std::pair<std::string, std::string>> entries;
    for (const auto& identity : identities) {
        // A name of nothing but spaces counts as none, and the address stands alone.
        std::string label =
            unicode::trim(identity.name).empty() ? identity.email : identity.name + " <" + identity.email + ">";
        entries.emplace_back(identity.email, std::move(label));
    }
    return entries;
}

// ---- Render ----

void Composer::show_preview(kit::Window& window, const kit::Theme& theme, const std::string& html) {
    // The view is set up once, at the first preview; later calls swap the document. The page is
    // kept even if the view could not be created, so a failure is not tried and logged again at
    // every render.
    if (!preview_page) {
        preview_page = std::make_shared<PreviewPage>();
        kit::WebViewSettings settings;
        settings.background = theme.background;
        settings.javascript = false;
        settings.scheme = std::string(preview_scheme);
        // The handler shares ownership of the page, so the document stays alive for as long as a
        // request may ask for it. The answer is the current document whatever address was
        // requested.
        settings.on_request = [page = preview_page](const kit::WebRequest&, kit::WebResponder responder) {
            std::string body;
            {
                // Held just for the copy, so the responder runs without the lock.
                std::lock_guard lock(page->mutex);
                body = page->document;
            }
            // The policy allows nothing but styles written in the page itself, so pictures from
            // elsewhere do not load in the preview.
            responder({200,
                       {{"Content-Type", "text/html; charset=utf-8"},
                        {"Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'"}},
                       std::move(body)});
        };
        // A click on a link in the preview goes nowhere: the preview is for reading.
        settings.on_navigation = [](std::string_view url) {
            // The preview's own addresses start with its scheme and pass; an https or mailto link
            // does not.
            return url.starts_with(std::string(preview_scheme) + "://");
        };
        settings.refuse_history = true;
        // Links that ask for a new window are swallowed here, as they do not count as navigation
        // in this view.
        settings.on_new_window = [](std::string_view) {};
        settings.content_filter = kit::ContentFilter{{{std::string(preview_scheme), {kit::WebResource::document}}}};
        if (auto view = kit::WebView::create(window, std::move(settings))) preview_view = std::move(*view);
        else log::warn(log_target, "the preview is shown as text: " + view.error());
    }
    {
        // Every render in preview mode comes through here. An unchanged document returns early,
        // since otherwise the page would be loaded anew at each render. The same lock covers the
        // comparison and the replacement.
        std::lock_guard lock(preview_page->mutex);
        if (preview_page->document == html) return;
        preview_page->document = html;
    }
    // Navigates after the document is stored, as the request this sets off reads it. The number is
    // raised first, so the first page is 1 and each later one has an address the view has not
    // loaded before.
    if (preview_view)
        preview_view->navigate(std::string(preview_scheme) + "://body/" + std::to_string(++preview_page->number));
}

// Gives either the editor or the rendered preview, never both. In the preview the editor's text is
// read but not changed.
kit::Element Composer::render_body(kit::Window& window, Cx& cx) {
    const kit::Theme& theme = cx.theme();
    const Labels& l = labels_for(*texts);
    if (!preview) {
        auto column = kit::div().flex_col().gap_rem(0.25).grow().child(
            kit::text_area(body_editor).id("composer-body").disabled(sending()).grow().min_h_px(160));
        // The hint explains the Markdown signs, which mean nothing in a plain text message.
        if (!plain_text) column.child(kit::text(l.hint).id("syntax-hint").text_xs().text_color(theme.muted_text));
        return column;
    }
    const std::string& body = body_editor.read().text();
    // Rendering runs far more often than the body changes, so the HTML is kept along with the body
    // it was made from and is made again when the two differ.
    if (!preview_cache || preview_cache->first != body)
        preview_cache = std::pair{body, compose::render_markdown(body).html};
    // Must come before the test of preview_view below, because the first call is what creates the
    // view.
    show_preview(window, theme, compose::html_document(preview_cache->second));
    auto box = kit::div()
                   .id("composer-preview")
                   .overflow_y_scroll()
                   .grow()
                   .min_h_px(160)
                   .border_px(1)
                   .border_color(theme.border)
                   .rounded_px(6);
    // Without a web view the plain text form of the same Markdown is shown, under the same id.
    if (preview_view) box.child(kit::web_view(preview_view).id("composer-preview-html").size_full());
    else box.child(kit::text(compose::render_markdown(body).text).id("composer-preview-html").p_rem(0.5));
    return box;
}

// Builds the whole tree anew from the composer's fields. Handlers alter those fields through the
// composer they are handed and ask for another render, so nothing built here is kept or changed
// afterwards.
kit::Element Composer::render(kit::Window& window, Cx& cx) {
    const kit::Theme& theme = cx.theme();
    const Labels& l = labels_for(*texts);
    const bool is_sending = sending();
    // Stops Send and Send later, which need the uploads finished. Most other controls look at
    // is_sending alone, so the user can go on writing while a file uploads.
    const bool busy = is_sending || uploading();
    // Wraps a function of composer and context as a click listener. It is copied into the
    // listener, because the click comes after this call has returned.
    auto on = [&](auto f) { return cx.listener([f](Composer& c, const kit::Click&, Cx& ccx) { f(c, ccx); }); };

    auto root = kit::div()
                    .id("composer")
                    .key_context("Composer")
                    .track_focus(focus_handle)
                    .flex_col()
                    .grow()
                    .min_w_0()
                    .min_h_0()
                    .bg(theme.background)
                    .text_color(theme.text);
    // Everything above the buttons scrolls, so that the buttons stay in sight in a low window.
    auto form = kit::div().id("composer-form").flex_col().gap_rem(0.5).p_rem(1).flex_1().min_h_0().overflow_y_scroll();
    root.on_drop<kit::DroppedFiles>(cx.listener(
        [](Composer& c, const kit::DroppedFiles& dropped, Cx& ccx) { c.on_files_dropped(dropped.paths, ccx); }));
    root.on_action<mail::SendMessage>(cx.handler([](Composer& c, Cx& ccx) { c.send_now(ccx); }));
    root.on_action<mail::FormatBold>(cx.handler([](Composer& c, Cx& ccx) { c.format(FormatKind::Bold, ccx); }));
    root.on_action<mail::FormatItalic>(cx.handler([](Composer& c, Cx& ccx) { c.format(FormatKind::Italic, ccx); }));
    root.on_action<mail::FormatLink>(cx.handler([](Composer& c, Cx& ccx) { c.format(FormatKind::Link, ccx); }));

    // Header.
    form.child(kit::text(title_text(mode, l)).id("composer-title").font_semibold().text_lg());
    // With a single identity there is nothing to choose, and the row is left out.
    if (identities.size() >= 2) {
        // May be null, and then the button's label stays empty.
        const auto* current = compose::pick_identity(identities, from_address, client->session_username);
        const auto entries = identity_menu_entries(identities);
        std::string label;
        for (const auto& [email, entry_label] : entries)
            if (current && email == current->email) label = entry_label;
        auto from = kit::button("from", label).disabled(is_sending);
        // The listener takes its own copy of the entries, and each menu item its own address,
        // since the menu opens long after the local list is gone.
        from.on_click(cx.listener([entries](Composer&, const kit::Click&, Cx& ccx) {
            kit::Menu menu;
            for (std::size_t i = 0; i < entries.size(); ++i) {
                menu.item(
                    "from-" + std::to_string(i), entries[i].second,
                    ccx.handler([email = entries[i].first](Composer& c, Cx& icx) { c.choose_identity(email, icx); }));
            }
            if (auto* win = ccx.window()) win->open_menu(std::move(menu), kit::MenuAnchor{"from", {}});
        }));
        form.child(field_row(l.from, std::move(from), theme));
    }
    // The first element names its type so that the others can be written as bare lists.
    for (auto [field, label, id] : {std::tuple{RecipientField::To, l.to, "composer-to"},
                                    {RecipientField::Cc, l.cc, "composer-cc"},
                                    {RecipientField::Bcc, l.bcc, "composer-bcc"}}) {
        form.child(field_row(label, kit::text_input(address_input(field)).id(id).disabled(is_sending), theme));
        // suggestion_field names one field at a time, so at most one of the three rows gets a
        // popup and the id inside it stays unique.
        if (auto popup = render_suggestions(field, cx)) form.child(std::move(*popup).tab_first());
    }
    form.child(field_row(l.subject, kit::text_input(subject_input).id("composer-subject").disabled(is_sending), theme));

    // Toolbar.
    auto toolbar = kit::div().flex_row().flex_wrap().items_center().gap_rem(0.25);
    // The two buttons work as a pair over plain_text: one of them is drawn selected at any time.
    toolbar.child(kit::button("format-formatted", l.formatted)
                      .selected(!plain_text)
                      .disabled(is_sending)
                      .on_click(on([](Composer& c, Cx& ccx) { c.choose_plain_text(false, ccx); })));
    toolbar.child(kit::button("format-plain", l.plain)
                      .selected(plain_text)
                      .disabled(is_sending)
                      .on_click(on([](Composer& c, Cx& ccx) { c.choose_plain_text(true, ccx); })));
    // Plain text has no use for the formatting buttons, pictures or the preview, so the toolbar
    // then ends with the two mode buttons.
    if (!plain_text) {
        toolbar.child(kit::div().w_px(8));
        // The key serves the tooltip alone; the shortcuts arrive as the actions handled at the
        // root. A null key leaves the tooltip without one.
        struct FormatButton {
            const char* id;
            const char* label;
            std::string_view tooltip;
            const char* key;
            FormatKind kind;
        } buttons[] = {
            {"bold", "B", l.bold, "B", FormatKind::Bold},
            {"italic", "I", l.italic, "I", FormatKind::Italic},
            {"link", "\U0001F517", l.link, "K", FormatKind::Link},
            {"bulleted", "\u2022", l.bulleted, nullptr, FormatKind::BulletedList},
            {"numbered", "1.", l.numbered, nullptr, FormatKind::NumberedList},
            {"quote", "\u275D", l.quote, nullptr, FormatKind::Quote},
        };
        for (const auto& b : buttons) {
            std::string tooltip(b.tooltip);
            // For the first button this gives "Bold (Ctrl+B)".
            if (b.key) tooltip += std::string(" (Ctrl+") + b.key + ")";
            // Disabled in the preview too, where the editor they act on is not shown. The kind is
            // captured by value because the table is local to this block.
            toolbar.child(kit::button(b.id, b.label)
                              .light()
                              .tooltip(std::move(tooltip))
                              .disabled(is_sending || preview)
                              .on_click(on([kind = b.kind](Composer& c, Cx& ccx) { c.format(kind, ccx); })));
        }
        toolbar.child(kit::button("picture", l.picture)
                          .light()
                          .tooltip(std::string(l.picture_hint))
                          .disabled(is_sending || preview)
                          .on_click(on([](Composer& c, Cx& ccx) { c.pick_pictures(ccx); })));
        toolbar.child(kit::div().grow());
        // Not disabled while sending, unlike its neighbours; its label names the view a click
        // leads to.
        toolbar.child(kit::button("preview", preview ? l.edit : l.preview)
                          .selected(preview)
                          .on_click(on([](Composer& c, Cx& ccx) { c.toggle_preview(ccx); })));
    }
    form.child(std::move(toolbar));

    form.child(render_body(window, cx).tab_first());

    // Quoted original.
    if (quote) {
        form.child(kit::div()
                       .flex_row()
                       .items_center()
                       .gap_rem(0.5)
                       .child(kit::text(l.quoted_text).text_sm().text_color(theme.muted_text))
                       .child(kit::button("remove-quote", l.remove_quote)
                                  .small()
                                  .disabled(is_sending)
                                  .on_click(on([](Composer& c, Cx& ccx) { c.remove_quote(ccx); }))));
        // The whole original, not the excerpt: it is what Show all displays and what the count of
        // line breaks below goes by.
        const std::string whole = quote->header + "\n" + quote->text;
        auto box = kit::div().id("quote-preview").px_rem(0.5).border_l_px(3).border_color(theme.border);
        bool cut = false;
        // Once shown in full, the quote gets no height of its own and scrolls with the rest of the
        // form.
        if (quote_shown) {
            box.child(
                kit::text(whole).id("quote-text").text_sm().line_height_px(quote_line_px).text_color(theme.muted_text));
        } else {
            // A row a line, each as high as the next whatever its script, so that the box
            // ends between two of them; its height is set and kept, as a scrolling box would
            // be as short as the form could make it.
            const std::string excerpt = quote_excerpt(*quote);
            std::size_t rows = 0;
            // One row for each line of the excerpt. "H\na" gives H and a: the second search finds
            // no break, min turns that into the end of the text, and the next start, 4, is past
            // the size of 3. Equality is let through so that an empty last line still gets its
            // row.
            for (std::size_t start = 0; start <= excerpt.size(); ++rows) {
                const std::size_t end = std::min(excerpt.find('\n', start), excerpt.size());
                // Counted in bytes, so scripts with longer encodings reach the limit sooner: 14
                // characters of three bytes make 42. The button may therefore appear for a line
                // that happens to fit in a wide window.
                cut = cut || end - start > quote_fitting_bytes;
                box.child(kit::text(excerpt.substr(start, end - start))
                              .text_sm()
                              .truncate()
                              .h_px(quote_line_px)
                              .shrink_0()
                              .text_color(theme.muted_text));
                start = end + 1;
            }
            // Five line breaks mean six lines, one more than the box shows; four mean five lines,
            // which just fit.
            cut = cut || static_cast<std::size_t>(std::ranges::count(whole, '\n')) >= quote_box_lines;
            // A short quote gets a box of its own size, 2 rows making 44 px, while the longest
            // excerpt of 9 rows stops at 110 px and scrolls.
            box.h_px(static_cast<float>(std::min(rows, quote_box_lines)) * quote_line_px)
                .shrink_0()
                .overflow_y_scroll();
        }
        form.child(std::move(box));
        // What the box leaves out is one click away.
        if (cut)
            form.child(kit::div().flex_row().child(
                kit::button("quote-show-all", l.show_whole_quote).small().on_click(on([](Composer& c, Cx& ccx) {
                    c.quote_shown = true;
                    ccx.notify();
                }))));
    }

    // Attachments and shared links.
    if (!attachments.empty()) {
        auto chips = kit::div().flex_row().flex_wrap().gap_rem(0.5);
        for (std::size_t i = 0; i < attachments.size(); ++i) {
            const auto& slot = attachments[i];
            // Once the upload is done the name and size come from the finished attachment; until
            // then the slot's own name stands beside the uploading text.
            const std::string name = slot.ready ? slot.ready->name : slot.name;
            const std::string detail = slot.ready ? text::format_size(slot.ready->size) : std::string(l.uploading);
            // An attachment cannot be removed while it is uploading, unlike a shared link. The
            // handler holds the slot's index, which suits the tree because it is rebuilt from the
            // list at each render.
            chips.child(kit::div()
                            .flex_row()
                            .items_center()
                            .gap_rem(0.25)
                            .px_rem(0.5)
                            .border_px(1)
                            .border_color(theme.border)
                            .rounded_px(6)
                            .child(kit::text(name).truncate().max_w_px(220))
                            .child(kit::text(detail).text_xs().text_color(theme.muted_text))
                            .child(kit::icon_button("remove-attachment", "x")
                                       .id("remove-attachment", i)
                                       .light()
                                       .tooltip(std::string(l.remove))
                                       .disabled(slot.uploading() || is_sending)
                                       .on_click(on([i](Composer& c, Cx& ccx) { c.remove_attachment(i, ccx); }))));
        }
        form.child(std::move(chips));
    }
    for (std::size_t i = 0; i < shared_links.size(); ++i) {
        const auto& slot = shared_links[i];
        const std::uint64_t size = slot.ready ? slot.ready->size : slot.size;
        // A finished link shows its last day in local time; one under way shows its progress, so
        // 50 of 200 bytes reads "Uploading 25%".
        const std::string status = slot.ready ? std::string(l.valid_until) + local_date(slot.ready->expires_at)
                                              : std::string(l.progress) + progress_percent(slot) + "%";
        // The remove button stays enabled during the upload, so a large file can be given up half
        // way.
        form.child(
            kit::div()
                .flex_row()
                .items_center()
                .gap_rem(0.5)
                .child(kit::text(l.link_tag).text_xs().font_semibold().text_color(theme.accent))
                .child(kit::text(slot.ready ? slot.ready->filename : slot.name).truncate().max_w_px(220))
                .child(kit::text(text::format_size(size) + " \u00b7 " + status).text_xs().text_color(theme.muted_text))
                .child(kit::icon_button("remove-link", "x")
                           .id("remove-link", i)
                           .light()
                           .tooltip(std::string(l.remove))
                           .disabled(is_sending)
                           .on_click(on([i](Composer& c, Cx& ccx) { c.remove_shared_link(i, ccx); }))));
    }

    if (notice) form.child(kit::text(*notice).id("composer-notice").text_color(theme.danger));

    // Options.
    auto options = kit::div().flex_row().items_center().gap_rem(0.5);
    // A switch over one of the composer's flags; flipping it is no change of the message.
    auto option_switch = [&](const char* id, bool Composer::*flag, std::string_view label) {
        // The flag is passed as a pointer to member: it is read from this composer now, and
        // written through the composer the listener is handed when the box is toggled.
        options.child(kit::checkbox(id, this->*flag)
                          .label(label)
                          .text_sm()
                          .disabled(is_sending)
                          .on_toggle(cx.listener([flag](Composer& c, const bool& v, Cx& ccx) {
                              c.*flag = v;
                              ccx.notify();
                          })));
    };
    option_switch("request-receipt", &Composer::request_receipt, l.request_receipt);
    // Offered when there is at least one shared link, since it concerns the downloads of those
    // files.
    if (!shared_links.empty()) option_switch("links-notify", &Composer::notify_downloads, l.notify_downloads);
    // The save status stands at the end of this line, above the buttons: in the button row it
    // was squeezed to "…" once the buttons took the pane's width, and moved them when it came.
    if (!confirm_discard && save_status != SaveStatus::None) {
        // Takes up the free width, which pushes the status to the right end of the line.
        options.child(kit::div().flex_1());
        options.child(kit::text(save_status_text(*texts, save_status))
                          .id("save-status")
                          .text_sm()
                          .flex_none()
                          .text_color(save_status == SaveStatus::NotSaved ? theme.danger : theme.muted_text));
    }
    form.child(std::move(options));

    // Send later.
    if (later_open) {
        auto panel = kit::div().flex_row().flex_wrap().items_center().gap_rem(0.5);
        // Each button sends its own choice, captured by value; the time it stands for is left to
        // send_later.
        for (auto [id, label, choice] :
             {std::tuple{"later-tomorrow-morning", l.tomorrow_morning, when::LaterChoice::TomorrowMorning},
              {"later-tomorrow-afternoon", l.tomorrow_afternoon, when::LaterChoice::TomorrowAfternoon},
              {"later-monday", l.monday, when::LaterChoice::NextMonday}}) {
            panel.child(kit::button(id, label).disabled(is_sending).on_click(on([choice](Composer& c, Cx& ccx) {
                c.send_later(choice, ccx);
            })));
        }
        // Ctrl+Enter schedules here like Enter, ahead of the composer's own Ctrl+Enter.
        panel.child(
            kit::text_input(later_input)
                .id("later-input")
                .w_px(180)
                .disabled(is_sending)
                .on_action<mail::SendMessage>(cx.handler([](Composer& c, Cx& ccx) { c.send_at_typed_time(ccx); })));
        // Takes the same path as Ctrl+Enter in the input, so both read the time from what was
        // typed there.
        panel.child(kit::button("later-typed", l.schedule)
                        .emphasised()
                        .disabled(is_sending)
                        .on_click(on([](Composer& c, Cx& ccx) { c.send_at_typed_time(ccx); })));
        form.child(std::move(panel));
    }

    // Buttons.
    auto row = kit::div().flex_row().flex_wrap().items_center().gap_rem(0.5);
    // During an upload the button is disabled but still reads Send; the other wording is for a
    // message on its way.
    row.child(kit::button("send", is_sending ? l.sending : l.send)
                  .icon(kit::icon_path("send"))
                  .emphasised()
                  .disabled(busy)
                  .on_click(on([](Composer& c, Cx& ccx) { c.send_now(ccx); })));
    row.child(kit::button("send-later", l.send_later)
                  .icon(kit::icon_path("clock"))
                  .selected(later_open)
                  .disabled(busy)
                  .on_click(on([](Composer& c, Cx& ccx) { c.toggle_later(ccx); })));
    // Left enabled during uploads, so more files can be added while the first are still going up.
    row.child(kit::button("attach", l.attach)
                  .icon(kit::icon_path("paperclip"))
                  .disabled(is_sending)
                  .on_click(on([](Composer& c, Cx& ccx) { c.pick_attachments(ccx); })));
    // Sharing uploads the file to WebMail, so there is no button without a client for it.
    if (webmail_client) {
        row.child(kit::button("share-link", l.share)
                      .icon(kit::icon_path("external-link"))
                      .tooltip(std::string(l.share_hint))
                      .disabled(is_sending)
                      .on_click(on([](Composer& c, Cx& ccx) { c.pick_files_to_share(ccx); })));
    }
    row.child(kit::div().flex_1());
    // A composer that already has its own window needs no button to open one. The button also
    // waits for a running save and for uploads, not just for sending.
    if (!confirm_discard && !context.own_window) {
        row.child(kit::button("pop-out", l.new_window)
                      .icon(kit::icon_path("external-link"))
                      .tooltip(std::string(l.new_window_hint))
                      .disabled(is_sending || save_task.has_value() || uploading())
                      .on_click(on([](Composer& c, Cx& ccx) { c.pop_out(ccx); })));
    }
    // Close promises that the draft stays in Drafts, so it is offered when there is such a folder.
    if (context.drafts_folder_id && !confirm_discard) {
        row.child(kit::button("close", l.close)
                      .icon(kit::icon_path("x"))
                      .tooltip(std::string(l.close_hint))
                      .disabled(is_sending)
                      .on_click(on([](Composer& c, Cx& ccx) { c.close(ccx); })));
    }
    // While the user is asked, the warning and Cancel take the place of New window and Close, and
    // the save status is hidden as well.
    if (confirm_discard) {
        row.child(kit::text(l.discard_warning).id("discard-warning").text_sm().text_color(theme.muted_text));
        row.child(
            kit::button("discard-cancel", l.cancel).on_click(on([](Composer& c, Cx& ccx) { c.cancel_discard(ccx); })));
    }
    // The same button asks and confirms: both clicks go to discard(), and confirm_discard changes
    // its look to the destructive one.
    auto discard_button = kit::button("discard", l.discard).disabled(is_sending).on_click(on([](Composer& c, Cx& ccx) {
        c.discard(ccx);
    }));
    if (confirm_discard) discard_button.variant(kit::ButtonVariant::destructive);
    // The button is moved into the row here, so its variant has to be set before.
    row.child(std::move(discard_button));
    // The order fixes the layout from top to bottom: the scrolling form, the strip for toasts,
    // then the buttons.
    root.child(std::move(form));
    // Every part of the form holds controls, the text being written too: toasts float over a
    // strip of their own above the buttons.
    root.child(kit::toast_strip().id("composer-toasts"));
    // Does not grow or shrink, so in a low window it is the form that gives way. The buttons may
    // still wrap onto a second line in a narrow one.
    root.child(std::move(row).flex_none().px_rem(1).py_rem(0.75).border_t_px(1).border_color(theme.border));
    return root;
}

}  // namespace velmor::ui::composer
