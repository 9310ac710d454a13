/*
 * Builds the two brand elements from kit boxes and text, with no image.
 */
#include "ui/brand.h"

namespace velmor::ui {

kit::Element logo_mark(const kit::Theme&, float size) {
    // Each measure follows from size, so the mark scales as a whole: at 45 px the corner radius is
    // 10 px and the letter 27 px, on a 45 px line.
    return kit::div()
        .size_px(size)
        .flex_none()
        .rounded_px(size / 4.5f)
        .bg(brand_accent)
        .flex_row()
        .items_center()
        .justify_center()
        .text_color(brand_ink)
        .font_bold()
        .text_size_px(0.6f * size)
        .line_height_px(size)
        .child("v");
}

kit::Element wordmark(const kit::Theme& theme) {
    return kit::div()
        .flex_row()
        .items_center()
        .text_size_px(17)
        .line_height_px(20)
        .font_semibold()
        .child(kit::text("velmor").text_color(theme.text))
        .child(kit::div().text_color(brand_accent).child("."));
}

}  // namespace velmor::ui
