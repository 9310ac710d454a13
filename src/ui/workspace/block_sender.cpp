/*
 * Blocks the sender of the open conversation. block_sender_from_reader closes the reader's popup,
 * picks the address with sender_to_block and hands the request to a blocking job. The job's result
 * comes back to apply_blocked_sender, which stores the new rules state and shows a toast, or
 * reports the error.
 */
#include "ui/workspace/block_sender.h"

#include <algorithm>
#include <utility>

#include "i18n.h"
#include "ui/jobs.h"
#include "ui/jobs/reader_extras.h"
#include "ui/kit/window.h"
#include "ui/workspace.h"
#include "ui/workspace/later.h"
#include "ui/workspace/rules_pane.h"

namespace velmor::ui::workspace {

using Cx = kit::Context<Workspace>;

namespace {

// The mailbox's own addresses: its sign-in name and the addresses of its identities.
bool sent_by_mailbox(const Workspace& ws, const model::MailMessage& message) {
    // Without a client there is no sign-in name to compare, and only the identities decide.
    if (ws.client && from_address(message, ws.client->session_username)) return true;
    return std::ranges::any_of(ws.identities,
                               [&](const model::Identity& identity) { return from_address(message, identity.email); });
}

// Not inlined: inlined into the job's apply step, GCC 12 takes the error of the moved result
// for one that may be uninitialised.
[[gnu::noinline]] void apply_blocked_sender(Workspace& ws, jobs::BlockSenderResult result, kit::Window& window,
                                            Cx& cx) {
    if (!result) {
        ws.notify_error(result.error(), window, cx);
        cx.notify();
        return;
    }
    // Only the state member is moved out here, so the address is still intact for the toast below.
    keep_rules_state(ws, std::move(result->state), cx);
    window.push_toast(kit::success_toast(i18n::blocked_sender_text(*ws.texts, result->address)));
    cx.notify();
}

}  // namespace

std::optional<std::string> sender_to_block(const Workspace& ws) {
    if (!ws.reading.conversation) return std::nullopt;
    const auto& messages = ws.reading.conversation->messages;
    // Searches from the back, where the newest message is. With senders Ann, Bob and then the
    // mailbox itself, the own reply is skipped and Bob is found.
    const auto found = std::ranges::find_if(messages.rbegin(), messages.rend(),
                                            [&](const model::MailMessage& m) { return !sent_by_mailbox(ws, m); });
    // The end test must come first, as the end iterator cannot be dereferenced. A found message
    // with an empty From ends the search too; older messages are not tried.
    if (found == messages.rend() || found->summary.from.empty()) return std::nullopt;
    return found->summary.from.front().email;
}

void block_sender_from_reader(Workspace& ws, Cx& cx) {
    ws.popups.open = ReaderPopup::None;
    cx.notify();
    const auto webmail = ws.webmail.client;
    if (!webmail) {
        push_toast(cx, kit::toast_of(kit::Toast::Kind::error, std::string(ws.texts->webmail_needed_for_snooze)));
        return;
    }
    auto address = sender_to_block(ws);
    // With no one to block, the popup has closed and nothing else happens, not even a toast.
    if (!address) return;
    // The job owns the address, because it may still run after this function has returned and its
    // locals are gone.
    spawn_blocking_then(
        webmail, ws.window, cx,
        [address = std::move(*address)](const dovrel::WebmailClient& client) {
            return jobs::block_sender_job(client, address);
        },
        [](Workspace& w, jobs::BlockSenderResult result, kit::Window& window, Cx& wcx) {
            apply_blocked_sender(w, std::move(result), window, wcx);
        })
        .detach();
}

}  // namespace velmor::ui::workspace
