#pragma once
// Interface tests need a display (Xvfb under scripts/test). Without one they skip, so that a
// developer without a display still gets a green run.
#include <gtest/gtest.h>

namespace velmor::test {

// Opens the display once (gtk_init_check); false when there is none.
bool display_available();

}  // namespace velmor::test

#define VELMOR_REQUIRE_DISPLAY()                                                                \
    do {                                                                                        \
        if (!::velmor::test::display_available()) GTEST_SKIP() << "no display (DISPLAY unset)"; \
    } while (false)
