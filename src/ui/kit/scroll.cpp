/*
 * Computes the offset that reveals a stretch of content and records a view's scroll requests in
 * the state shared with the mounted area. Each request then calls `changed`, if an area has set
 * it; otherwise it waits in the state.
 */
#include "ui/kit/scroll.h"

#include <algorithm>

#include "ui/kit/element.h"

namespace velmor::ui::kit {

float offset_to_reveal(float offset, float viewport, float content, float start, float end) {
    // The inner max keeps the upper bound from going below 0 when the content is shorter than the
    // viewport.
    auto within = [&](float v) { return std::clamp(v, 0.0f, std::max(0.0f, content - viewport)); };
    if (start < offset || end - start > viewport) return within(start);
    // With offset 100 and viewport 200, the stretch [350,380) ends past 300, so the offset becomes
    // 380 - 200 = 180.
    if (end > offset + viewport) return within(end - viewport);
    return offset;
}

void ScrollHandle::set_offset(float offset) const {
    state_->offset = std::max(0.0f, offset);
    state_->offset_pending = true;
    state_->pending_child.reset();
    state_->pending_hidden.reset();
    if (state_->changed) state_->changed();
}

void ScrollHandle::scroll_into_view(std::string id) const {
    // A pending offset is kept: the child is then brought into view starting from that offset.
    state_->pending_child = std::move(id);
    state_->pending_hidden.reset();
    if (state_->changed) state_->changed();
}

void ScrollHandle::reveal_hidden(Edge edge) const {
    state_->pending_hidden = edge;
    state_->pending_child.reset();
    if (state_->changed) state_->changed();
}

void ScrollHandle::scroll_into_view(std::string name, std::size_t index) const {
    scroll_into_view(ElementId{std::move(name), index}.text());
}

Element& Element::track_scroll(const ScrollHandle& handle) & {
    ensure_extras().scroll = handle.state();
    return *this;
}

Element&& Element::track_scroll(const ScrollHandle& handle) && { return std::move(track_scroll(handle)); }

}  // namespace velmor::ui::kit
