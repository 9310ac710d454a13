/*
 * Turns the JSON objects of a mail server into the program's records: folders, message rows, full
 * messages, identities, attachments and pending sends. A single-record reader returns nothing when
 * a required string such as the id is missing, and the lists leave such elements out, so one bad
 * entry does not cost the others. A full message starts from the same summary as a row and then
 * adds its bodies, plain text first, because the display markup reuses the text tidied there.
 * Folders need a second step after reading: the flat list is sorted, put in tree order and given
 * depths.
 */
#include "model.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/json.h"
#include "platform/unicode.h"
#include "text.h"
#include "text/display_markup.h"
#include "text/html_render.h"

namespace velmor::model {
namespace json = boost::json;

using velmor::json::array_member;
using velmor::json::member;
using velmor::json::string_member;
using velmor::json::true_member;
using velmor::json::unsigned_member;

namespace {

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The text without white space at either end. Most texts have none, which their first and
// last bytes show without decoding: a visible ASCII character is never part of white space.
std::string_view trimmed(std::string_view text) {
    auto visible = [](char c) { return c > ' ' && c < 0x7F; };
    if (!text.empty() && visible(text.front()) && visible(text.back())) return text;
    return unicode::trim(text);
}

// Some servers give an HTML-only message's markup as its preview; the list shows its text,
// on one line. Anything that does not begin like a tag stays as it is.
std::string preview_text(std::string_view preview) {
    preview = trimmed(preview);
    // "<p>Hi" and "<!DOCTYPE html>" count as markup; "<3 you > me" does not, since a digit follows
    // the bracket, and neither does "<b" without any ">".
    const bool markup = preview.size() > 1 && preview[0] == '<' && (ascii_letter(preview[1]) || preview[1] == '!') &&
                        preview.find('>') != std::string_view::npos;
    if (!markup) return std::string(preview);
    // A row shows one line: the start of the markup is plenty, and bounds the work per row.
    constexpr std::size_t max_markup_bytes = 4096;
    const auto rendered = text::render_plain(text::truncate_at_char_boundary(preview, max_markup_bytes),
                                             {.width = 1000, .document_css = true});
    // When rendering fails the row gets the whole trimmed preview, markup included, not the
    // shortened piece.
    if (!rendered) return std::string(preview);
    std::string joined;
    std::string_view rest = *rendered;
    while (!rest.empty()) {
        // Without a further line break find gives npos, and the smaller value is the rest of the
        // text; the same bound below keeps remove_prefix inside the view. "Hi\n\n there" becomes
        // "Hi there".
        const std::size_t end = std::min(rest.find('\n'), rest.size());
        const std::string_view line = unicode::trim(rest.substr(0, end));
        rest.remove_prefix(std::min(end + 1, rest.size()));
        if (line.empty()) continue;
        if (!joined.empty()) joined += ' ';
        joined += line;
    }
    return joined;
}

std::string string_or_empty(const json::value& value, std::string_view key) {
    const json::string* s = string_member(value, key);
    return s ? std::string(*s) : std::string();
}

// Keeps an absent string apart from an empty one, which string_or_empty does not.
std::optional<std::string> optional_string(const json::value& value, std::string_view key) {
    const json::string* s = string_member(value, key);
    if (!s) return std::nullopt;
    return std::string(*s);
}

// A list reader that fills each record where it will stay; `read_into` returns false to skip
// the element.
template <class Record, class ReadInto>
std::vector<Record> collect_in_place(std::span<const json::value> items, ReadInto read_into) {
    // The record is appended before it is read, and pop_back throws it away on refusal, so
    // `read_into` may fail after filling part of it.
    std::vector<Record> out;
    out.reserve(reserved_records(items.size()));
    for (const json::value& item : items)
        if (!read_into(item, out.emplace_back())) out.pop_back();
    return out;
}

// Whether `key` is `name`, compared as a fixed number of bytes the compiler inlines.
template <std::size_t N>
bool is_key(std::string_view key, const char (&name)[N]) {
    // N counts the closing NUL of the literal: "$seen" has N = 6 and compares 5 bytes. The length
    // test comes first so that memcmp never reads past the key.
    return key.size() == N - 1 && std::memcmp(key.data(), name, N - 1) == 0;
}

// Only the email is required. A name of nothing but white space is left unset, so a name set here
// is never empty.
bool read_email_address_into(const json::value& value, EmailAddress& address) {
    const json::string* email = string_member(value, "email");
    if (!email) return false;
    address.email = trimmed(*email);
    if (const json::string* name = string_member(value, "name")) {
        const std::string_view text = trimmed(*name);
        if (!text.empty()) address.name.emplace(text);
    }
    return true;
}

// "%H:%M" of a row's time: one shared text for each minute of the day, made once.
SharedText time_of_day_text(const when::LocalDateTime& time) {
    constexpr int minutes_per_day = 24 * 60;
    // Built on the first call, which the language makes safe between threads. The index is the
    // minute of the day, 0 to 1439: 13:05 is entry 13 * 60 + 5 = 785.
    static const std::vector<SharedText> texts = [] {
        std::vector<SharedText> made;
        made.reserve(minutes_per_day);
        for (int minute = 0; minute < minutes_per_day; ++minute)
            made.emplace_back(
                when::hour_minute_text(when::LocalDateTime{when::Instant{std::chrono::minutes(minute)}, {}}));
        return made;
    }();
    // Both steps round down rather than toward zero, so a time before 1970 still gives a valid
    // index: one minute before the epoch is minute 1439, "23:59", and not -1.
    const auto wall = std::chrono::floor<std::chrono::minutes>(time.wall());
    const auto minute = (wall - std::chrono::floor<std::chrono::days>(wall)).count();
    return texts[static_cast<std::size_t>(minute)];
}

}  // namespace

std::vector<EmailAddress> collect_email_addresses(std::span<const json::value> items) {
    return collect_in_place<EmailAddress>(items, read_email_address_into);
}
std::vector<Folder> collect_folders(std::span<const json::value> items) { return collect_each(items, read_folder); }
std::vector<Identity> collect_identities(std::span<const json::value> items) {
    return collect_each(items, read_identity);
}
std::vector<MessageFlags> collect_message_flags(std::span<const json::value> items) {
    return collect_each(items, read_message_flags);
}
std::vector<MailMessage> collect_mail_messages(std::span<const json::value> items, DisplayMarkup markup) {
    return collect_each(items, [markup](const json::value& email) { return read_email(email, markup); });
}
std::vector<Attachment> collect_attachments(std::span<const json::value> items) {
    return collect_each(items, read_attachment);
}

// Elements that are not strings are passed over: ["a", 1, null] gives just "a".
std::vector<std::string> collect_json_strings(std::span<const json::value> items) {
    std::vector<std::string> out;
    for (const json::value& item : items)
        if (const json::string* s = item.if_string()) out.emplace_back(*s);
    return out;
}

// Finds the parts that the body lists show between their texts, such as images. Text parts are
// skipped because read_body_values handles them; a part without a type is not taken for text. The
// rest need a blobId, which read_attachment demands, and a cid by which the HTML can refer to
// them.
std::vector<Attachment> collect_inline_parts(const json::value& email) {
    std::vector<Attachment> out;
    for (std::string_view list : {"htmlBody", "textBody"}) {
        for (const json::value& part : array_member(email, list)) {
            const json::string* type = string_member(part, "type");
            if (type && std::string_view(*type).starts_with("text/")) continue;
            auto attachment = read_attachment(part);
            if (attachment && attachment->cid) out.push_back(std::move(*attachment));
        }
    }
    return out;
}

std::optional<EmailAddress> read_email_address(const json::value& value) {
    EmailAddress address;
    if (!read_email_address_into(value, address)) return std::nullopt;
    return address;
}

// The match is exact, case included, so "Inbox" or an unlisted role gives Custom. The order of the
// enum's values matters too: arrange_folders sorts by it before anything else.
static FolderRole folder_role(std::string_view role) {
    static constexpr std::pair<std::string_view, FolderRole> roles[] = {
        {"inbox", FolderRole::Inbox},     {"drafts", FolderRole::Drafts}, {"sent", FolderRole::Sent},
        {"archive", FolderRole::Archive}, {"junk", FolderRole::Junk},     {"trash", FolderRole::Trash},
    };
    for (const auto& [text, value] : roles)
        if (text == role) return value;
    return FolderRole::Custom;
}

// Only the id is required; counts that are missing become 0. The depth is not read here, since it
// depends on the other folders and is set by append_folder_subtree.
std::optional<Folder> read_folder(const json::value& value) {
    const json::string* id = string_member(value, "id");
    if (!id) return std::nullopt;
    Folder folder;
    folder.id = std::string(*id);
    folder.name = string_or_empty(value, "name");
    folder.parent_id = optional_string(value, "parentId");
    if (const json::string* role = string_member(value, "role")) folder.role = folder_role(*role);
    folder.sort_order = unsigned_member(value, "sortOrder").value_or(0);
    folder.total_threads = unsigned_member(value, "totalThreads").value_or(0);
    folder.unread_threads = unsigned_member(value, "unreadThreads").value_or(0);
    folder.unread_emails = unsigned_member(value, "unreadEmails").value_or(0);
    return folder;
}

// JMAP writes a set as an object whose members are true, so {"a": true, "b": false} holds only
// "a". The keys keep the object's order.
std::vector<std::string> collect_true_keys(const json::object& object) {
    std::vector<std::string> keys;
    for (const auto& entry : object)
        if (velmor::json::is_true(&entry.value())) keys.emplace_back(entry.key());
    return keys;
}

static std::vector<std::string> true_keys_of(const json::value& value, std::string_view key) {
    const json::value* found = member(value, key);
    const json::object* object = found ? found->if_object() : nullptr;
    return object ? collect_true_keys(*object) : std::vector<std::string>{};
}

// A missing "keywords" member reads as no keyword set, so read_message_flags reports such a
// message as unread and not flagged.
static bool keyword_set(const json::value& email, std::string_view keyword) {
    const json::value* keywords = member(email, "keywords");
    return keywords && true_member(*keywords, keyword);
}

std::optional<MessageFlags> read_message_flags(const json::value& value) {
    const json::string* id = string_member(value, "id");
    if (!id) return std::nullopt;
    MessageFlags flags;
    flags.id = std::string(*id);
    flags.thread_id = string_or_empty(value, "threadId");
    flags.mailbox_ids = true_keys_of(value, "mailboxIds");
    flags.unread = !keyword_set(value, "$seen");
    flags.flagged = keyword_set(value, "$flagged");
    return flags;
}

std::optional<Identity> read_identity(const json::value& value) {
    const json::string* id = string_member(value, "id");
    const json::string* email = string_member(value, "email");
    if (!id || !email) return std::nullopt;
    // Filled by position: the order of these values must follow the order of Identity's fields,
    // and as all of them are strings the compiler would not notice a swap.
    return Identity{std::string(*id), string_or_empty(value, "name"), std::string(*email),
                    string_or_empty(value, "textSignature"), string_or_empty(value, "htmlSignature")};
}

namespace {

// A parent that is not in the list counts as none, so its folders appear at the top level instead
// of vanishing with it.
bool belongs_at_top(const Folder& folder, const std::unordered_set<std::string>& known) {
    return !folder.parent_id || !known.contains(*folder.parent_id);
}

}  // namespace

// Moves the folders below `parent`, or the top-level ones without it, from `pending` to the end of
// `out`, each folder directly before its own subtree and the first level at `depth`. Siblings keep
// their order in `pending`, so that must be sorted beforehand. Folders not reached stay in
// `pending`. With A, B under A, and C, the result is A at 0, B at 1, C at 0.
void append_folder_subtree(const std::optional<std::string>& parent, std::uint64_t depth, std::vector<Folder>& pending,
                           const std::unordered_set<std::string>& known, std::vector<Folder>& out) {
    // Positions of the pending folders under each parent id, in pending order; the views
    // point into `pending`, which stays untouched until the walk is over.
    std::unordered_map<std::string_view, std::vector<std::size_t>> children;
    std::vector<std::size_t> top;
    for (std::size_t i = 0; i < pending.size(); ++i) {
        // The else branch may dereference parent_id because belongs_at_top is true for every
        // folder without one.
        if (belongs_at_top(pending[i], known)) top.push_back(i);
        else children[*pending[i].parent_id].push_back(i);
    }
    // Empties the entry as it hands the list over. If two folders carry the same id, the one
    // visited first gets the children.
    auto take_children = [&](std::string_view id) {
        auto it = children.find(id);
        return it == children.end() ? std::vector<std::size_t>{} : std::exchange(it->second, {});
    };

    struct Frame {
        std::vector<std::size_t> folders;
        std::size_t next = 0;
        std::uint64_t depth = 0;
    };
    // An explicit stack instead of recursion, so deeply nested folders cannot exhaust the call
    // stack. Each frame is one list of siblings and the position of the next to visit.
    std::vector<Frame> stack;
    stack.push_back({parent ? take_children(*parent) : std::move(top), 0, depth});
    std::vector<std::pair<std::size_t, std::uint64_t>> placed;
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next == frame.folders.size()) {
            stack.pop_back();
            continue;
        }
        // The index and level are copied out, and `next` is advanced, before the push_back below:
        // it may reallocate the stack and leave `frame` dangling.
        std::size_t index = frame.folders[frame.next++];
        std::uint64_t level = frame.depth;
        placed.emplace_back(index, level);
        // Each id's children are taken once, so a cycle cannot bring a folder back.
        stack.push_back({take_children(pending[index].id), 0, level + 1});
    }

    std::vector<bool> taken(pending.size(), false);
    // Moving the records is possible only now: the map's keys view strings inside them, and no
    // lookup follows.
    for (auto [index, level] : placed) {
        taken[index] = true;
        pending[index].depth = level;
        out.push_back(std::move(pending[index]));
    }
    // Closes the gaps while keeping the order: with positions 0 and 2 of four taken, 1 moves to 0,
    // 3 moves to 1, and the size becomes 2. The test for `kept != i` avoids moving a record onto
    // itself.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < pending.size(); ++i)
        if (!taken[i]) {
            if (kept != i) pending[kept] = std::move(pending[i]);
            ++kept;
        }
    pending.resize(kept);
}

// Sorts by role, then sort order, then name without regard to case, and afterwards lets the tree
// walk pull each subtree behind its parent. The sort therefore decides only the order among
// siblings in the end.
void arrange_folders(std::vector<Folder>& folders) {
    // Holds copies of the ids, because the records are moved away before the walk consults the
    // set.
    std::unordered_set<std::string> known;
    for (const Folder& folder : folders) known.insert(folder.id);

    // Sort positions rather than the records, which are costly to move.
    std::vector<std::string> lower_names;
    // Lowered once per folder, since the comparison runs many times for each.
    lower_names.reserve(folders.size());
    for (const Folder& folder : folders) lower_names.push_back(unicode::lower(folder.name));
    std::vector<std::size_t> order(folders.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Folders equal in all three keys keep the order they came in. The comparison looks up
    // `folders` and `lower_names` by the original position, so neither may change until the sort
    // is done.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const Folder& x = folders[a];
        const Folder& y = folders[b];
        if (x.role != y.role) return x.role < y.role;
        if (x.sort_order != y.sort_order) return x.sort_order < y.sort_order;
        return lower_names[a] < lower_names[b];
    });

    std::vector<Folder> pending;
    pending.reserve(folders.size());
    for (std::size_t index : order) pending.push_back(std::move(folders[index]));
    folders.clear();
    append_folder_subtree(std::nullopt, 0, pending, known, folders);
    // What remains are folders in a parent cycle, or below one: with A under B and B under A both
    // parents are known, so neither starts at the top and the walk never meets them. They go last,
    // with the depth they had, rather than being lost.
    for (Folder& left : pending) folders.push_back(std::move(left));
}

// Compares the first `n` entries and ignores the rest. A list shorter than `n` makes the result
// false, which also keeps the iterators in range; with `n` zero the answer is true.
bool folders_equal(const std::vector<Folder>& a, const std::vector<Folder>& b, std::size_t n) {
    if (a.size() < n || b.size() < n) return false;
    return std::equal(a.begin(), a.begin() + std::ptrdiff_t(n), b.begin());
}

bool message_summaries_equal(const std::vector<MessageSummary>& a, const std::vector<MessageSummary>& b,
                             std::size_t n) {
    if (a.size() < n || b.size() < n) return false;
    return std::equal(a.begin(), a.begin() + std::ptrdiff_t(n), b.begin());
}

namespace {

// Changes a flag only for a keyword that is true. {"$seen": false} has the same effect as no
// "$seen": `unread` keeps the value it had.
void read_keywords(const json::value& keywords, MessageSummary& summary) {
    const json::object* object = keywords.if_object();
    if (!object) return;
    for (const auto& entry : *object) {
        if (!velmor::json::is_true(&entry.value())) continue;
        const std::string_view keyword = entry.key();
        if (is_key(keyword, "$seen")) summary.unread = false;
        else if (is_key(keyword, "$flagged")) summary.flagged = true;
        else if (is_key(keyword, "$answered")) summary.answered = true;
    }
}

// A member of the wrong type or with an unknown key leaves the summary's default in place. The
// time goes to `received` instead of the summary because it still has to be brought into the zone
// once the walk is over.
void read_summary_member(std::string_view key, const json::value& value, MessageSummary& summary,
                         when::Instant& received) {
    const json::string* text = value.if_string();
    if (is_key(key, "threadId")) {
        if (text) summary.thread_id = *text;
    } else if (is_key(key, "mailboxIds")) {
        if (const json::object* object = value.if_object()) summary.mailbox_ids = collect_true_keys(*object);
    } else if (is_key(key, "from")) {
        summary.from = collect_email_addresses(velmor::json::elements(&value));
    } else if (is_key(key, "to")) {
        summary.to = collect_email_addresses(velmor::json::elements(&value));
    } else if (is_key(key, "subject")) {
        if (text) summary.subject = trimmed(*text);
    } else if (is_key(key, "preview")) {
        if (text) summary.preview = preview_text(*text);
    } else if (is_key(key, "receivedAt")) {
        // An unreadable time becomes the epoch, the same value a message without "receivedAt"
        // gets.
        if (text) received = when::parse_rfc3339(*text).value_or(when::Instant{});
    } else if (is_key(key, "keywords")) {
        read_keywords(value, summary);
    } else if (is_key(key, "hasAttachment")) {
        summary.has_attachment = velmor::json::is_true(&value);
    }
}

// One walk over the Email's members: the parser keeps one value per key, so each is seen once.
bool read_email_item_into(const json::value& email, const when::Zone& zone, MessageSummary& summary) {
    const json::object* object = email.if_object();
    if (!object) return false;
    bool has_id = false;
    when::Instant received{};
    for (const auto& entry : *object) {
        // The id may come after other members, so the summary can be partly filled when the reader
        // returns false; both callers then discard it.
        if (!is_key(entry.key(), "id")) {
            read_summary_member(entry.key(), entry.value(), summary, received);
        } else if (const json::string* id = entry.value().if_string()) {
            summary.id = *id;
            has_id = true;
        }
    }
    if (!has_id) return false;
    summary.received_at = when::LocalDateTime::in_zone(received, zone);
    // Taken from the local time set just above, so that line has to stay first.
    summary.time_text = time_of_day_text(summary.received_at);
    return true;
}

}  // namespace

std::optional<MessageSummary> read_email_item(const json::value& email) {
    MessageSummary summary;
    if (!read_email_item_into(email, when::system_zone(), summary)) return std::nullopt;
    return summary;
}

// The zone is fetched once, so all rows of a list are converted by the same one, whereas
// read_email_item asks for it on each call.
std::vector<MessageSummary> collect_message_summaries(std::span<const json::value> items) {
    const when::Zone zone = when::system_zone();
    return collect_in_place<MessageSummary>(items, [&zone](const json::value& item, MessageSummary& summary) {
        return read_email_item_into(item, zone, summary);
    });
}

// Joins each part of the list to its text in "bodyValues" by partId: the part {"partId": "1"} and
// the values {"1": {"value": "Hi"}} give "Hi". Parts without a text there are left out. The pairs
// point into `email`, which must outlive them. `truncated` is set but never cleared, so one flag
// can serve several lists.
std::vector<BodyValue> read_body_values(const json::value& email, std::string_view list_name, bool& truncated) {
    std::vector<BodyValue> pairs;
    const json::value* body_values = member(email, "bodyValues");
    for (const json::value& part : array_member(email, list_name)) {
        const json::string* part_id = string_member(part, "partId");
        if (!part_id || !body_values) continue;
        const json::value* body = member(*body_values, *part_id);
        const json::string* value = body ? string_member(*body, "value") : nullptr;
        if (!value) continue;
        if (true_member(*body, "isTruncated")) truncated = true;
        pairs.push_back({&part, *value});
    }
    return pairs;
}

namespace {

bool is_html_part(const json::value& part) {
    const json::string* type = string_member(part, "type");
    return type && *type == "text/html";
}

// The tidied text of each plain part read, by the place of its value: a plain message's two
// body lists name the same part, and its text is tidied once.
using TidiedParts = std::vector<std::pair<const char*, std::string>>;

// The plain-text body: the "textBody" values as plain text (HTML parts rendered, the others
// tidied), one blank line between non-empty pieces.
std::string plain_text_body(const std::vector<BodyValue>& pairs, TidiedParts& tidied) {
    std::string text;
    for (const BodyValue& pair : pairs) {
        std::string piece;
        if (is_html_part(*pair.part)) {
            piece = text::html_to_plain_text(pair.value);
        } else {
            piece = text::tidy_plain_text(pair.value);
            // Stored before the test for an empty piece, so markdown_body also finds a text that
            // tidied down to nothing.
            tidied.emplace_back(pair.value.data(), piece);
        }
        if (piece.empty()) continue;
        if (!text.empty()) text += "\n\n";
        text += piece;
    }
    return text;
}

// The raw HTML of the "text/html" parts of "htmlBody", joined without separator.
std::optional<std::string> html_body(const std::vector<BodyValue>& pairs) {
    // Stays unset when no part is HTML, which differs from an HTML part with an empty text: that
    // gives an empty string.
    std::optional<std::string> html;
    for (const BodyValue& pair : pairs) {
        if (!is_html_part(*pair.part)) continue;
        if (!html) html.emplace();
        *html += pair.value;
    }
    return html;
}

// The reader's display markup: the "htmlBody" parts one paragraph apart, else the plain text.
std::string markdown_body(const std::vector<BodyValue>& pairs, std::string_view plain_text, const TidiedParts& tidied) {
    // Looks the text up by its address, not its content: the same address means the same value in
    // the JSON. A part that only "htmlBody" names is not found and is tidied here.
    auto tidy = [&](std::string_view value) {
        auto found = std::ranges::find(tidied, value.data(), &TidiedParts::value_type::first);
        return found != tidied.end() ? found->second : text::tidy_plain_text(value);
    };
    std::string markdown;
    for (const BodyValue& pair : pairs) {
        std::string piece = is_html_part(*pair.part) ? text::html_to_display_markdown(pair.value)
                                                     : text::plain_text_to_markdown(tidy(pair.value));
        // Trailing white space goes first, so a blank piece becomes empty and adds no separator:
        // "A", " " and "B" give "A<br><br>B" and a line break.
        piece.resize(unicode::trim_end(piece).size());
        if (!markdown.empty() && !piece.empty()) markdown += "<br><br>";
        markdown += piece;
    }
    if (markdown.empty()) return text::plain_text_to_markdown(plain_text);
    markdown += '\n';
    return markdown;
}

// A receipt is wanted when the sender named an address for it and "$mdnsent" is not set; that
// keyword marks a message whose receipt was already dealt with, so it is not asked for twice.
bool receipt_requested(const json::value& email) {
    const json::string* to = string_member(email, "header:Disposition-Notification-To:asRaw");
    return to && !unicode::trim(*to).empty() && !keyword_set(email, "$mdnsent");
}

}  // namespace

std::optional<MailMessage> read_email(const json::value& email, DisplayMarkup markup) {
    auto summary = read_email_item(email);
    if (!summary) return std::nullopt;
    MailMessage message;
    message.summary = std::move(*summary);
    message.cc = collect_email_addresses(array_member(email, "cc"));
    message.reply_to = collect_email_addresses(array_member(email, "replyTo"));
    if (const json::string* sent = string_member(email, "sentAt")) message.sent_at = when::parse_rfc3339(*sent);
    message.message_id = collect_json_strings(array_member(email, "messageId"));
    message.references = collect_json_strings(array_member(email, "references"));
    bool truncated = false;
    // Filled by plain_text_body and read by markdown_body, which fixes the order of the two. Its
    // keys are addresses within `email`, so it must not outlive this call.
    TidiedParts tidied;
    message.text = plain_text_body(read_body_values(email, "textBody", truncated), tidied);
    std::vector<BodyValue> html_pairs = read_body_values(email, "htmlBody", truncated);
    message.html = html_body(html_pairs);
    // The markup is built only on request; otherwise the field keeps its default and the HTML is
    // not converted.
    if (markup == DisplayMarkup::built) message.markdown = SharedText(markdown_body(html_pairs, message.text, tidied));
    message.truncated = truncated;
    message.attachments = collect_attachments(array_member(email, "attachments"));
    message.inline_parts = collect_inline_parts(email);
    message.unsubscribe = unsubscribe::parse_list_unsubscribe(unsubscribe::unsubscribe_header_properties(email));
    message.receipt_requested = receipt_requested(email);
    return message;
}

// Without a blobId there is nothing to fetch the content by, so the part is refused. A missing
// name stays unset, not empty.
std::optional<Attachment> read_attachment(const json::value& part) {
    const json::string* blob_id = string_member(part, "blobId");
    if (!blob_id) return std::nullopt;
    Attachment attachment;
    attachment.blob_id = std::string(*blob_id);
    attachment.name = optional_string(part, "name");
    if (const json::string* type = string_member(part, "type")) attachment.type = std::string(*type);
    attachment.size = unsigned_member(part, "size").value_or(0);
    if (const json::string* cid = string_member(part, "cid")) {
        // "<img1@x>" becomes "img1@x", without the brackets of the header's form. A value of only
        // brackets, "<>", leaves cid unset, and collect_inline_parts then skips the part.
        std::string_view bare = unicode::trim(*cid);
        while (bare.starts_with('<')) bare.remove_prefix(1);
        while (bare.ends_with('>')) bare.remove_suffix(1);
        if (!bare.empty()) attachment.cid = std::string(bare);
    }
    return attachment;
}

std::optional<ScheduledSend> read_scheduled_send(when::Instant now, const EmailsById& emails,
                                                 const json::value& submission) {
    const json::string* send_at_text = string_member(submission, "sendAt");
    if (!send_at_text) return std::nullopt;
    auto send_at = when::parse_rfc3339(*send_at_text);
    // A time equal to `now` counts as past, so only sends still ahead are returned.
    if (!send_at || *send_at <= now) return std::nullopt;
    const json::string* id = string_member(submission, "id");
    if (!id) return std::nullopt;
    ScheduledSend send;
    send.id = std::string(*id);
    send.send_at = *send_at;
    // The message is optional: if the submission names none, or one that is not in `emails`, the
    // send is still returned, with subject and recipients left at their defaults.
    const json::value* email = nullptr;
    if (const json::string* email_id = string_member(submission, "emailId")) {
        send.email_id = std::string(*email_id);
        if (auto it = emails.find(*send.email_id); it != emails.end()) email = it->second;
    }
    if (email) {
        send.subject = string_or_empty(*email, "subject");
        send.to = collect_email_addresses(array_member(*email, "to"));
    }
    return send;
}

// Escapes one line so that Markdown shows it literally. The text must hold no line break, since
// markers that count only at a line's start are looked for once. Leading white space is copied
// unescaped, and the start is judged after it: "  1. a*b" becomes "  1\. a\*b".
std::string escape_markdown(std::string_view line) {
    std::string_view body = unicode::trim_start(line);
    std::string out(line.substr(0, line.size() - body.size()));
    out.reserve(line.size() + line.size() / 4);
    // Counts the digits that open the line, because "1." or "1)" there would begin a numbered
    // list. In "a 1." the count is 0 and the dot stays bare.
    std::size_t digits = 0;
    while (digits < body.size() && body[digits] >= '0' && body[digits] <= '9') ++digits;
    for (std::size_t i = 0; i < body.size(); ++i) {
        char c = body[i];
        bool special = std::string_view("\\`*_[]<>#|~&").find(c) != std::string_view::npos;
        // These characters have a meaning only at the start, as a bullet or a heading's underline,
        // so "-5" becomes "\-5" while "3-5" is left alone.
        bool line_marker = i == 0 && (c == '+' || c == '-' || c == '=' || c == '>');
        bool number_marker = digits > 0 && i == digits && (c == '.' || c == ')');
        if (special || line_marker || number_marker) out += '\\';
        out += c;
    }
    return out;
}

}  // namespace velmor::model
