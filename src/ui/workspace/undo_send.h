#pragma once
// The results of a successful send and the undo-send record: a held send can be taken back
// until its deadline, with a countdown that moves on the second.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "i18n.h"
#include "ui/composer/composer.h"
#include "ui/kit/entity.h"
#include "ui/kit/executor.h"

namespace velmor::ui {
class Workspace;
}

namespace velmor::ui::workspace {

// A successful send: a scheduled one is announced (and the later lists reload while their
// pane shows), a held one becomes the undo-send record with its countdown, one sent at once
// is announced; then the workspace refreshes.
void apply_sent(Workspace& ws, const composer::ComposerEvent::Sent& sent, kit::Context<Workspace>& cx);
// One tick of the countdown: drops the record once its deadline has passed ("Message sent");
// the wait to the next tick while a record is kept.
std::optional<std::chrono::nanoseconds> expire_undo_send(Workspace& ws, kit::Context<Workspace>& cx);
// Until the next whole second of what is left, so the countdown moves on the second.
std::chrono::nanoseconds next_countdown_wait(kit::Executor::Clock::time_point deadline,
                                             kit::Executor::Clock::time_point now);

// Whole seconds left until `deadline`, rounded up, and at least 1 (the strip stays until the
// record goes, even past its deadline).
std::uint64_t undo_send_seconds(std::chrono::steady_clock::time_point deadline,
                                std::chrono::steady_clock::time_point now);
std::string undo_send_countdown(const i18n::Texts& texts, std::uint64_t seconds);

}  // namespace velmor::ui::workspace
