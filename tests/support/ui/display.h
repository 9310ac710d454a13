#pragma once
// Interface tests need a display (Xvfb under scripts/test). Without one (DISPLAY unset) they
// skip, so that a developer without a display still gets a green run; a display that is set
// but cannot be opened fails them with the reason, never lets them go on without one.
#include <gtest/gtest.h>

namespace velmor::test {

// Opens the display once for the process (GTK and libadwaita), asking again for a while when
// the X server refuses the connection. False when no display is set, or when it stays
// refused: then it records a fatal failure naming the display in each test that asks.
bool display_available();

}  // namespace velmor::test

#define VELMOR_REQUIRE_DISPLAY()                          \
    do {                                                  \
        if (!::velmor::test::display_available()) {       \
            if (::testing::Test::HasFailure()) return;    \
            GTEST_SKIP() << "no display (DISPLAY unset)"; \
        }                                                 \
    } while (false)
