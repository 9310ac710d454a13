// Start-up, in order: the renderers on a machine without a GPU, the allocator's bound for large
// blocks, logging, GIO's settings backend ahead of any worker, the interface language, the
// request channel, the mailto argument, the single-instance check, the mailto registration,
// the stored password's sign-in, then the interface.
#include <cstdio>
#include <span>
#include <string>

#include "desktop.h"
#include "i18n.h"
#include "instance.h"
#include "platform/channel.h"
#include "startup.h"
#include "ui/main_window.h"
#include "ui/sign_in.h"

int main(int argc, char** argv) {
    using namespace velmor;
    startup::choose_rendering_path();
    startup::return_large_blocks_to_system();
    startup::configure_logging();
    startup::make_settings_backend();
    const i18n::Texts& texts = i18n::choose_texts();
    auto [sender, receiver] = channel::unbounded<instance::AppRequest>();
    auto mailto = startup::mailto_argument(std::span<const char* const>(argv, static_cast<std::size_t>(argc)));
    switch (instance::hand_over(mailto, sender)) {
    case instance::HandOver::handed_over: return 0;
    case instance::HandOver::owner_silent: {
        const std::string line(i18n::running_copy_silent(texts));
        std::fprintf(stderr, "%s\n", line.c_str());
        desktop::show_notification(line, "");
        return 1;
    }
    case instance::HandOver::go_on: break;
    }
    if (mailto) sender.send(std::move(*mailto));
    desktop::spawn_mailto_registration();
    ui::begin_start_sign_in();
    ui::run_interface(texts, std::move(receiver), sender);
    startup::end_process(0);
}
