#include <cstdlib>

#include "config.h"
#include "platform/log.h"

int main() {
    const char* filter = std::getenv("VELMOR_MAIL_LOG");
    const char* style = std::getenv("VELMOR_MAIL_LOG_STYLE");
    velmor::log::configure(filter ? filter : "warn", style ? style : "");
    auto settings = velmor::config::Settings::load();
    (void)settings;
    return EXIT_SUCCESS;
}
