// Start-up, in order: the allocator's bound for large blocks, logging, the interface language,
// the request channel, the mailto argument, the single-instance check, the mailto registration,
// then the interface.
#include <span>

#include "desktop.h"
#include "i18n.h"
#include "instance.h"
#include "platform/channel.h"
#include "startup.h"
#include "ui/main_window.h"

int main(int argc, char** argv) {
    using namespace velmor;
    startup::return_large_blocks_to_system();
    startup::configure_logging();
    const i18n::Texts& texts = i18n::choose_texts();
    auto [sender, receiver] = channel::unbounded<instance::AppRequest>();
    auto mailto = startup::mailto_argument(std::span<const char* const>(argv, static_cast<std::size_t>(argc)));
    if (instance::hand_over(mailto, sender)) return 0;
    if (mailto) sender.send(std::move(*mailto));
    desktop::spawn_mailto_registration();
    ui::run_interface(texts, std::move(receiver), sender);
    startup::end_process(0);
}
