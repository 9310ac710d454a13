/*
 * Holds one message while it is written, stores it as a draft and sends it. Edits raise
 * change_count, and a one-second ticker compares it with saved_change_count to autosave after a
 * pause. Saves, sends and discards run as background jobs that share draft_slot; the autosave and
 * the send report back through apply_save_result and apply_send_result. If the answer to a send is
 * lost, the message is kept in uncertain_send and the Sent folder is searched for it until the
 * question is settled. The owner learns of saving, sending, closing and popping out through
 * ComposerEvent.
 */
#include "ui/composer/composer.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "address_field.h"
#include "config.h"
#include "dovrel/extra.h"
#include "compose/replies.h"
#include "platform/unicode.h"
#include "ui/jobs.h"
#include "ui/jobs/drafts.h"
#include "when.h"

namespace velmor::ui::composer {

namespace {

using Cx = kit::Context<Composer>;
using namespace std::chrono_literals;

// The tick only checks whether something is due. With the 3 s pause below, an autosave starts
// roughly 3 to 4 s after the last edit.
constexpr auto tick_interval = 1000ms;
// The pause after the last edit before an autosave.
constexpr auto autosave_pause = 3s;
// How often Sent is asked again about an uncertain send while the server does not answer.
constexpr auto look_again_after = 5s;

// Works for both slot types, as each has an optional ready that is empty until the upload is done.
// Unfinished slots are skipped and the order is kept.
template <class Slot>
auto collect_ready(const std::vector<Slot>& slots) {
    std::vector<typename decltype(Slot::ready)::value_type> ready;
    for (const auto& slot : slots)
        if (slot.ready) ready.push_back(*slot.ready);
    return ready;
}

}  // namespace

std::vector<compose::DraftAttachment> collect_ready_attachments(const std::vector<AttachmentSlot>& slots) {
    return collect_ready(slots);
}

std::vector<dovrel::SharedFile> collect_ready_shared_links(const std::vector<SharedLinkSlot>& slots) {
    return collect_ready(slots);
}

// Used for sending, where a piece that is not an address must stop the message; the text returned
// names that piece. An empty field is left for draft_to_send to judge, since only the three fields
// together need a recipient.
std::expected<std::vector<model::EmailAddress>, std::string> read_recipients_strict(std::string_view field,
                                                                                    const i18n::Texts& texts) {
    auto list = address_field::parse_address_list(field);
    if (list) return std::move(*list);
    const std::string& piece = list.error().piece;
    if (i18n::english(texts)) return std::unexpected("\u201c" + piece + "\u201d is not an email address.");
    return std::unexpected("\u300c" + piece + "\u300d不是有效的邮箱地址。");
}

std::string_view save_status_text(const i18n::Texts& texts, SaveStatus status) {
    switch (status) {
    case SaveStatus::None: break;
    case SaveStatus::Saving: return texts.saving;
    case SaveStatus::Saved: return texts.saved_to_drafts;
    case SaveStatus::NotSaved: return texts.not_saved;
    }
    // Reached for None, which shows no text.
    return {};
}

// ---- Construction ----

Composer::Composer(std::shared_ptr<jmap::JmapClient> mailbox, const i18n::Texts& table, compose::ComposeDraft draft,
                   ComposerContext given, bool reopened_message, Cx& cx, std::shared_ptr<composer_send::DraftSlot> slot)
    : mode(std::move(draft.mode)),
      in_reply_to(std::move(draft.in_reply_to)),
      references(std::move(draft.references)),
      quote(std::move(draft.quote)),
      draft_id(draft.draft_id),
      from_address(std::move(draft.from_address)),
      plain_text(draft.plain_text),
      notify_downloads(draft.notify_downloads),
      links_kept(draft.links_kept),
      context(std::move(given)),
      identities(context.identities),
      client(std::move(mailbox)),
      texts(&table),
      webmail_client(context.webmail_client),
      reopened(reopened_message) {
    // A message whose sending was undone exists nowhere else: it counts as unsaved from the
    // start, so a close or a quit stores it even when nothing was typed.
    if (reopened) change_count = 1;
    // The list as it was when the composer opened: a later harvest does not reach it.
    if (context.correspondents)
        correspondents = std::make_shared<const std::vector<model::EmailAddress>>(*context.correspondents);
    // These formatted texts fill the inputs and are kept in initial_texts too, so is_pristine
    // compares like with like.
    const std::string to = address_field::format_address_list(draft.to);
    const std::string cc = address_field::format_address_list(draft.cc);
    const std::string bcc = address_field::format_address_list(draft.bcc);
    to_input = kit::make_text_input(cx, texts->separate_with_commas, to);
    cc_input = kit::make_text_input(cx, {}, cc);
    bcc_input = kit::make_text_input(cx, {}, bcc);
    subject_input = kit::make_text_input(cx, {}, draft.subject);
    later_input = kit::make_text_input(cx, when::later_time_example(), {});
    body_editor = kit::make_text_input(cx, texts->message_label, draft.body);

    // Subscribed once this update ends, after the inputs reported their first texts: filling
    // them is no edit.
    cx.defer([](Composer& c, Cx& ccx) { c.subscribe_inputs(ccx); });

    // The cursor starts above the signature and the quoted text, wherever the focus goes.
    if (draft.to.empty()) {
        // The focus goes to the recipient field here, so the caret in the body has to be set
        // separately.
        body_editor.update([](kit::TextInput& input, kit::Context<kit::TextInput>& icx) {
            input.set_selection(kit::TextSelection::caret(0), icx);
        });
        focus_input(to_input);
    } else {
        focus_body_at_start(body_editor);
    }

    initial_texts = {to, cc, bcc, draft.subject, draft.body};

    // A slot handed in belongs to a composer this message came from; sharing it keeps the jobs of
    // both on one stored draft. Otherwise a new slot starts with the draft's id, if it has one.
    if (slot) {
        draft_slot = std::move(slot);
    } else {
        draft_slot = std::make_shared<composer_send::DraftSlot>();
        draft_slot->draft_id = draft_id;
    }

    // Reads the member, because draft.mode was moved into it in the initialiser list.
    const bool new_message = std::holds_alternative<compose::ComposeMode::New>(mode.kind);
    // The default from the context applies to new messages only. A reply or a reopened message
    // asks for a receipt only if its draft already did.
    request_receipt = draft.request_receipt || (context.receipt_default && new_message && !reopened);

    schedule_tick(cx);

    for (auto& attachment : draft.attachments) attachments.push_back({.ready = std::move(attachment)});
    for (auto& link : draft.shared_links) shared_links.push_back({.ready = std::move(link)});
    // Attachments that came with the draft are the starting state, not an edit: with 2 at the
    // start, is_pristine expects 2.
    initial_attachment_count = attachments.size();
    had_quote = quote.has_value();
    last_edit = cx.executor().now();
}

// ---- State ----

compose::ComposeDraft Composer::to_draft() const {
    // Takes a snapshot of the fields and can be called at any moment. Addresses go through the
    // reader that reports no error, so a half-typed one does not prevent a save; draft_to_send
    // replaces the lists with strictly read ones.
    compose::ComposeDraft draft;
    draft.mode = mode;
    draft.to = address_field::read_address_field(to_input.read().text());
    draft.cc = address_field::read_address_field(cc_input.read().text());
    draft.bcc = address_field::read_address_field(bcc_input.read().text());
    draft.subject = std::string(unicode::trim(subject_input.read().text()));
    draft.body = body_editor.read().text();
    draft.in_reply_to = in_reply_to;
    draft.references = references;
    draft.attachments = collect_ready_attachments(attachments);
    draft.shared_links = collect_ready_shared_links(shared_links);
    draft.quote = quote;
    draft.draft_id = draft_id;
    draft.from_address = from_address;
    draft.plain_text = plain_text;
    draft.request_receipt = request_receipt;
    draft.notify_downloads = notify_downloads;
    draft.links_kept = links_kept;
    return draft;
}

// Asks whether the message still equals what the composer opened with. Unlike change_count, it
// looks at the contents: text typed and then deleted again leaves it true. A draft that carries
// shared links is never pristine, nor is a reopened message.
bool Composer::is_pristine() const {
    if (reopened) return false;
    if (next_attachment_id != 0) return false;
    if (sending()) return false;
    if (attachments.size() != initial_attachment_count) return false;
    if (!shared_links.empty()) return false;
    if (quote.has_value() != had_quote) return false;
    return to_input.read().text() == initial_texts.to && cc_input.read().text() == initial_texts.cc &&
           bcc_input.read().text() == initial_texts.bcc && subject_input.read().text() == initial_texts.subject &&
           body_editor.read().text() == initial_texts.body;
}

// While this is true, send and autosave wait, because to_draft would leave the unfinished files
// out.
bool Composer::uploading() const {
    return std::ranges::any_of(attachments, &AttachmentSlot::uploading) ||
           std::ranges::any_of(shared_links, &SharedLinkSlot::uploading);
}

void Composer::subscribe_inputs(Cx& cx) {
    for (auto field : {RecipientField::To, RecipientField::Cc, RecipientField::Bcc})
        input_subscriptions.push_back(cx.subscribe<kit::InputEvent>(
            address_input(field), [field](Composer& c, const kit::InputEvent& event, Cx& ccx) {
                // Recipient fields have two listeners in one: the edit is counted first, then the
                // field's own handling runs.
                c.on_input_event(event, ccx);
                c.on_recipient_input(field, event, ccx);
            }));
    for (const auto* input : {&subject_input, &body_editor})
        input_subscriptions.push_back(cx.subscribe<kit::InputEvent>(
            *input, [](Composer& c, const kit::InputEvent& event, Cx& ccx) { c.on_input_event(event, ccx); }));
    input_subscriptions.push_back(
        cx.subscribe<kit::InputEvent>(later_input, [](Composer& c, const kit::InputEvent& event, Cx& ccx) {
            // Typing a time is no edit of the message, so only the submit is listened to and
            // change_count stays as it is.
            if (event.kind == kit::InputEvent::Kind::submitted) c.send_at_typed_time(ccx);
        }));
}

void Composer::on_input_event(const kit::InputEvent& event, Cx& cx) {
    // A submit with Ctrl sends from any of the subscribed message fields; a plain submit falls
    // through and is not counted as an edit.
    if (event.kind == kit::InputEvent::Kind::submitted && event.ctrl) send_now(cx);
    if (event.kind != kit::InputEvent::Kind::changed) return;
    ++change_count;
    last_edit = cx.executor().now();
    forget_saved_status(cx);
}

// For changes made outside the text inputs, such as the identity or the quote. It also restarts
// the autosave pause and redraws in any case, while a typed edit redraws only if the saved status
// has to go.
void Composer::count_change(Cx& cx) {
    ++change_count;
    last_edit = cx.executor().now();
    forget_saved_status(cx);
    cx.notify();
}

// "Saved to Drafts" speaks of what is shown: an edit after the save makes it untrue.
void Composer::forget_saved_status(Cx& cx) {
    if (save_status != SaveStatus::Saved) return;
    save_status = SaveStatus::None;
    cx.notify();
}

void Composer::toggle_preview(Cx& cx) {
    preview = !preview;
    // Dropped at each switch, so a preview opened later is made from the body as it is then.
    preview_cache.reset();
    if (!preview) focus_input(body_editor);
    cx.notify();
}

void Composer::format(compose::FormatKind kind, Cx& cx) {
    if (plain_text || sending()) return;
    // Formatting acts on the body editor, so the preview gives way to it.
    preview = false;
    format_body_input(body_editor, kind);
    cx.notify();
}

void Composer::choose_plain_text(bool plain, Cx& cx) {
    // Choosing the current value again counts as no edit and does not write the settings.
    if (plain_text == plain) return;
    plain_text = plain;
    if (plain) preview = false;
    config::Settings::update([plain](config::Settings& settings) { settings.plain_text = plain; });
    count_change(cx);
}

// Swaps the signature in the body along with the sender. The lambda reads from_address at the time
// of the call, so it has to run once before and once after the assignment. Equal signatures leave
// the body alone, and an address without an identity has an empty one.
void Composer::choose_identity(std::string address, Cx& cx) {
    auto signature = [&] {
        const auto* identity = compose::pick_identity(identities, from_address, client->session_username);
        return identity ? compose::signature_text(*identity) : std::string();
    };
    const std::string old_signature = signature();
    from_address = std::move(address);
    const std::string new_signature = signature();
    if (old_signature != new_signature) on_identity_change(body_editor, old_signature, new_signature, plain_text);
    count_change(cx);
}

void Composer::remove_quote(Cx& cx) {
    quote.reset();
    count_change(cx);
}

void Composer::toggle_later(Cx& cx) {
    later_open = !later_open;
    if (later_open) {
        // The example is made anew: one made when the composer opened may have gone by.
        later_input.update([](kit::TextInput& in, kit::Context<kit::TextInput>& icx) {
            in.set_placeholder(when::later_time_example(), icx);
        });
        focus_input(later_input);
    }
    cx.notify();
}

// ---- Saving and discarding ----

void Composer::schedule_tick(Cx& cx) {
    // Each timer fires once and schedules the next at the end of its callback, so ticks do not
    // overlap.
    autosave_ticker = cx.timer(tick_interval, [](Composer& c, Cx& ccx) {
        if (!ccx.window()) return;  // the window is gone: the ticker ends
        c.autosave(ccx);
        c.look_for_uncertain_send(ccx);
        c.schedule_tick(ccx);
    });
}

// Refuses when nothing changed since the last save, while a send runs, and without a Drafts
// folder. An untouched message that was never stored is refused too, so typing a word and deleting
// it creates no draft. With a draft_id that last test is skipped, since the stored copy may differ
// from the restored text.
bool Composer::may_save() const {
    if (change_count == saved_change_count || sending()) return false;
    if (!draft_id && is_pristine()) return false;
    return context.drafts_folder_id.has_value();
}

void Composer::autosave(Cx& cx) {
    const bool paused = cx.executor().now() - last_edit >= autosave_pause;
    if (may_save() && paused && !save_task && !uploading()) {
        // The count is taken together with the draft's contents, so the result can tell which
        // edits the stored copy holds.
        const std::uint64_t started_at = change_count;
        const std::uint64_t generation = draft_slot->draw_generation();
        save_status = SaveStatus::Saving;
        save_task = spawn_blocking_then(
            client, cx.window_handle(), cx,
            jobs::save_draft_job(draft_slot, to_draft(), *context.drafts_folder_id, generation),
            [started_at](Composer& c, DraftSaveResult result, kit::Window&, Cx& ccx) {
                c.apply_save_result(std::move(result), started_at, ccx);
            },
            // A save that gave no result counts as failed, so the ticker tries again.
            [](Composer& c, Cx& ccx) {
                // The 0 is never read, because the failure branch of apply_save_result does not
                // use the count.
                c.apply_save_result(std::unexpected(jmap::JmapError::unavailable({})), 0, ccx);
            });
        cx.notify();
    }
    // Redraws once per tick while shared files upload, also when no save is due.
    if (std::ranges::any_of(shared_links, &SharedLinkSlot::uploading)) cx.notify();
}

void Composer::apply_save_result(DraftSaveResult result, std::uint64_t started_at, Cx& cx) {
    save_task.reset();
    if (!result) {
        save_status = SaveStatus::NotSaved;
        // Moving last_edit forward delays the next try by the autosave pause. saved_change_count
        // is left alone, so may_save still sees unsaved changes.
        last_edit = cx.executor().now();
    } else if (!*result) {
        save_status = SaveStatus::None;
    } else {
        draft_id = std::move(**result);
        // Example: a save started at 5 and two edits followed, so change_count is 7. Then 5 is
        // recorded, the status stays empty, and a later tick saves the rest.
        saved_change_count = started_at;
        // Edits made while it ran are not in this copy: they wait for a later tick.
        save_status = started_at == change_count ? SaveStatus::Saved : SaveStatus::None;
        cx.emit(ComposerEvent{ComposerEvent::DraftSaved{}});
    }
    cx.notify();
}

// Unlike the autosave, this saves while uploads run: what was typed must not be lost when the
// composer goes. The draft holds the finished uploads only.
void Composer::save_draft_now(Cx&) {
    // Behind a send under way, the save waits for it and stores the message only if it did not go.
    const bool behind_send = sending() && context.drafts_folder_id;
    // Either way past this line guarantees a Drafts folder, which is dereferenced below:
    // behind_send tests it directly and may_save tests it last. behind_send is needed because
    // may_save refuses while a send runs.
    if (!behind_send && !may_save()) return;
    save_task.reset();
    auto draft = to_draft();
    // The detached job reports nothing back to the composer, so the changes count as saved from
    // here on. Outside a send, a second call without new edits then stops at may_save.
    saved_change_count = change_count;
    const std::uint64_t generation = draft_slot->draw_generation();
    jobs::save_draft_detached_job(client, draft_slot, std::move(draft), *context.drafts_folder_id, generation);
}

// Asks first if a stored draft exists or a save is running that may create one; the second call,
// with confirm_discard set, goes ahead. A message with neither is closed without a question.
void Composer::discard(Cx& cx) {
    const bool ask = draft_id ? !confirm_discard : save_task && !confirm_discard;
    if (ask) {
        confirm_discard = true;
        cx.notify();
        return;
    }
    save_task.reset();
    draft_id.reset();
    // The job gets the shared slot and runs even if draft_id was empty, because a save under way
    // may have stored a copy whose id has not reached the composer.
    if (context.drafts_folder_id)
        jobs::discard_draft_job(client, draft_slot, *context.drafts_folder_id, context.drafts_removed);
    cx.emit(ComposerEvent{ComposerEvent::Closed{}});
}

void Composer::cancel_discard(Cx& cx) {
    confirm_discard = false;
    cx.notify();
}

void Composer::close(Cx& cx) {
    // Comes before the event, as whoever receives Closed may let the composer go.
    save_draft_now(cx);
    cx.emit(ComposerEvent{ComposerEvent::Closed{}});
}

// The save goes first, through the shared slot, so the window's composer (whose counters start
// at 0) does not lose what was not yet autosaved. An untouched message stays untouched there,
// so that no blank draft is stored.
void Composer::pop_out(Cx& cx) {
    save_draft_now(cx);
    auto draft = to_draft();
    // Set after to_draft, so the copy that goes to the window carries the earlier value, and only
    // this composer marks the links as kept.
    links_kept = true;
    cx.emit(ComposerEvent{ComposerEvent::PopOut{std::move(draft), draft_slot, !is_pristine()}});
}

// ---- Sending ----

std::optional<compose::ComposeDraft> Composer::draft_to_send(Cx& cx) {
    auto refuse = [&](std::string text) -> std::optional<compose::ComposeDraft> {
        notice = std::move(text);
        cx.notify();
        return std::nullopt;
    };
    std::vector<model::EmailAddress> lists[3];
    const kit::Entity<kit::TextInput>* fields[] = {&to_input, &cc_input, &bcc_input};
    // The three fields are read in the order To, Cc, Bcc, so the notice names the first bad
    // address in that order.
    for (int i = 0; i < 3; ++i) {
        auto read = read_recipients_strict(fields[i]->read().text(), *texts);
        if (!read) return refuse(std::move(read.error()));
        lists[i] = std::move(*read);
    }
    if (std::ranges::all_of(lists, &std::vector<model::EmailAddress>::empty))
        return refuse(std::string(texts->add_recipient));
    auto draft = to_draft();
    draft.to = std::move(lists[0]);
    draft.cc = std::move(lists[1]);
    draft.bcc = std::move(lists[2]);
    const bool en = i18n::english(*texts);
    // Heading and validity text follow the interface language. The block is built for this send
    // only, so the body in the editor does not show it.
    draft.link_block = compose::large_file_links(draft.shared_links,
                                                 en ? &i18n::shared_links_heading_en : &i18n::shared_links_heading_zh,
                                                 en ? &i18n::link_valid_until_en : &i18n::link_valid_until_zh);
    if (!draft.shared_links.empty()) {
        if (!webmail_client) return refuse(std::string(i18n::extra_texts(*texts).share_needs_webmail));
        // From here the links belong to the message, also when this send fails.
        links_kept = true;
        draft.links_kept = true;
    }
    if (!context.sent_folder_id) return refuse(std::string(texts->error_no_sent_folder));
    return draft;
}

// Starts one send at a time and none while files upload. The job gets the draft itself, and a copy
// travels with the callback for the Sent event or for a later search.
void Composer::send(jmap::SendTiming timing, Cx& cx) {
    if (send_task || uploading()) return;
    auto draft = draft_to_send(cx);
    if (!draft) return;
    notice.reset();
    save_task.reset();
    // A new attempt ends the search for an earlier one, so a late answer about that one is
    // ignored.
    uncertain_send.reset();
    // The id is chosen here and not left to the server: if the answer is lost,
    // look_for_uncertain_send can search the Sent folder for it.
    draft->message_id = compose::new_message_id(from_address.value_or(client->session_username));
    std::optional<composer_send::FilesSentNotice> files_notice;
    if (webmail_client)
        files_notice = [webmail = webmail_client](std::span<const dovrel::SharedFile> files, bool notify,
                                                  std::optional<when::Instant> send_at) {
            return dovrel::notify_files_sent(*webmail, files, notify, send_at);
        };
    // Copied before the draft is moved into the job. The copy drops its draft_id, since the stored
    // draft belongs to the send now.
    auto sent = *draft;
    sent.draft_id.reset();
    const Instant requested_at = cx.executor().now();
    send_task = spawn_blocking_then(
        client, cx.window_handle(), cx,
        jobs::send_job(client, draft_slot, std::move(*draft), std::move(files_notice), timing, context.drafts_folder_id,
                       *context.sent_folder_id, context.drafts_removed),
        [sent = std::move(sent), timing, requested_at](Composer& c, SendResult result, kit::Window&, Cx& ccx) mutable {
            c.apply_send_result(std::move(result), std::move(sent), std::move(timing), requested_at, ccx);
        },
        // A send that gave no value may or may not have gone out.
        [](Composer& c, Cx& ccx) {
            c.send_task.reset();
            c.notice = std::string(c.texts->error_outcome_unknown);
            ccx.notify();
        });
    cx.notify();
}

void Composer::send_now(Cx& cx) {
    // With undo_seconds at 10 the message is held for 10 s, which leaves time to undo it; 0 sends
    // without a hold.
    if (context.undo_seconds == 0) send({jmap::SendTiming::Now{}}, cx);
    else send({jmap::SendTiming::HoldFor{context.undo_seconds}}, cx);
}

void Composer::send_later(when::LaterChoice choice, Cx& cx) {
    send({jmap::SendTiming::HoldUntil{when::later_time(choice).instant}}, cx);
}

// A time that cannot be read sends nothing and sets a notice; the typed text stays for correction.
void Composer::send_at_typed_time(Cx& cx) {
    if (auto at = when::parse_later_time(later_input.read().text())) {
        send({jmap::SendTiming::HoldUntil{*at}}, cx);
        return;
    }
    notice = std::string(texts->schedule_invalid);
    cx.notify();
}

// Handles the end of an ordinary send and of finish_sent_after_all alike. On failure the composer
// stays open with a notice; on success the Sent event carries what the owner needs.
void Composer::apply_send_result(SendResult result, compose::ComposeDraft sent, jmap::SendTiming timing,
                                 Instant requested_at, Cx& cx) {
    send_task.reset();
    if (!result) {
        // The error says which stored draft is left after the attempt, and that replaces the id
        // known before, even if it is empty.
        draft_id = result.error().draft_id;
        notice = std::visit(
            [&](const auto& error) -> std::string {
                if constexpr (std::is_same_v<std::decay_t<decltype(error)>, dovrel::ShareError>)
                    return i18n::extra_texts(*texts).share_error_message(error);
                else return std::string(texts->error_message(error));
            },
            result.error().error.error);
        const auto* error = std::get_if<jmap::JmapError>(&result.error().error.error);
        // Without a Drafts folder the message is made in Sent, where finding it proves nothing.
        if (error && error->kind() == jmap::JmapError::Kind::OutcomeUnknown && context.drafts_folder_id) {
            // change_count is recorded to notice later edits. next_look is the present moment, so
            // the call below searches at once and does not wait for a tick.
            uncertain_send =
                UncertainSend{std::move(sent), std::move(timing), requested_at, change_count, cx.executor().now()};
            look_for_uncertain_send(cx);
        }
    } else {
        draft_id.reset();
        // Marks the current text as settled, so a close that follows does not store a draft of a
        // message already sent.
        saved_change_count = change_count;
        cx.emit(ComposerEvent{
            ComposerEvent::Sent{std::move(result->outcome), std::move(timing), std::move(sent), requested_at}});
    }
    cx.notify();
}

// ---- After a send whose answer was lost ----

void Composer::look_for_uncertain_send(Cx& cx) {
    // Called by each tick, so it must be cheap when idle: it stops if nothing is uncertain, a
    // search is already running, another send is under way or there is no id to search for.
    if (!uncertain_send || uncertain_send->look || send_task || !uncertain_send->draft.message_id) return;
    if (!context.sent_folder_id || !context.drafts_folder_id || cx.executor().now() < uncertain_send->next_look) return;
    uncertain_send->look = spawn_blocking_then(
        client, cx.window_handle(), cx,
        jobs::find_sent_job(*uncertain_send->draft.message_id, *context.sent_folder_id, *context.drafts_folder_id),
        [](Composer& c, SentLookupResult result, kit::Window&, Cx& ccx) {
            c.apply_sent_lookup(std::move(result), ccx);
        },
        [](Composer& c, Cx& ccx) { c.apply_sent_lookup(std::unexpected(jmap::JmapError::unavailable({})), ccx); });
}

void Composer::apply_sent_lookup(SentLookupResult result, Cx& cx) {
    // A new send may have cleared the question while the search ran.
    if (!uncertain_send) return;
    uncertain_send->look.reset();
    if (!result) {
        // A failed search proves nothing either way, so the question stays open and is asked again
        // after 5 s.
        uncertain_send->next_look = cx.executor().now() + look_again_after;
        return;
    }
    // Moved out before the reset, because the branches below still need its contents.
    UncertainSend send = std::move(*uncertain_send);
    uncertain_send.reset();
    // The search worked but found no message: the send did not go through, and the composer stays
    // so that it can be sent again.
    if (!*result) {
        notice = std::string(texts->error_not_sent);
    } else if (change_count != send.change_count) {
        // What was typed since is not in the sent message: the composer and its draft stay.
        notice = std::string(i18n::pane_texts(*texts).sent_after_all);
    } else {
        return finish_sent_after_all(std::move(**result), std::move(send), cx);
    }
    cx.notify();
}

// Catches up on what follows a successful send, now that the message was found and nothing was
// typed since. Only look_for_uncertain_send leads here, and it has checked the Drafts folder
// dereferenced below.
void Composer::finish_sent_after_all(std::string email_id, UncertainSend send, Cx& cx) {
    notice.reset();
    save_task.reset();
    // Holding this in send_task keeps a second send from starting. The result goes through
    // apply_send_result, so the owner gets the same Sent event as after an ordinary send, with the
    // original timing and request time.
    send_task = spawn_blocking_then(
        client, cx.window_handle(), cx,
        jobs::sent_after_all_job(client, draft_slot, std::move(email_id), mode, *context.drafts_folder_id,
                                 context.drafts_removed),
        [sent = std::move(send.draft), timing = std::move(send.timing), requested_at = send.requested_at](
            Composer& c, SendResult result, kit::Window&, Cx& ccx) mutable {
            c.apply_send_result(std::move(result), std::move(sent), std::move(timing), requested_at, ccx);
        },
        [](Composer& c, Cx& ccx) {
            // Without a value from the job, only the send state is released; the composer stays
            // open and no notice is set.
            c.send_task.reset();
            ccx.notify();
        });
    cx.notify();
}

}  // namespace velmor::ui::composer
