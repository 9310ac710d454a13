/*
 * Turns a scroll offset in pixels into the range of equal-height items to build, and moves that
 * offset when it is clamped, anchored or asked to show an item. The arithmetic keeps no state. A
 * jump is stored in the ListScrollState that the handle and the list share, and
 * apply_pending_scroll uses it up later, when the state's viewport height has to be set.
 */
#include "ui/kit/uniform_list.h"

#include <algorithm>
#include <cmath>

#include "ui/kit/scroll.h"

namespace velmor::ui::kit {

ItemRange visible_range(float offset, float viewport, float item_height, std::size_t count, std::size_t overscan) {
    if (count == 0 || item_height <= 0) return {};
    offset = std::max(0.0f, offset);
    // With offset 50, viewport 100 and height 20, first is floor(2.5) = 2 and last is ceil(7.5) =
    // 8; of 100 items, an overscan of 4 then gives [0, 12).
    auto first = static_cast<std::size_t>(std::floor(offset / item_height));
    auto last = static_cast<std::size_t>(std::ceil((offset + std::max(0.0f, viewport)) / item_height));
    first = std::min(first, count);
    last = std::clamp(last, first, count);
    return {first > overscan ? first - overscan : 0, std::min(count, last + overscan)};
}

float clamp_offset(float offset, float viewport, float item_height, std::size_t count) {
    float content = item_height * static_cast<float>(count);
    return std::clamp(offset, 0.0f, std::max(0.0f, content - viewport));
}

AnchoredScroll anchor_scroll(float offset, float moved, float slack, float viewport, float item_height,
                             std::size_t count) {
    const float content = item_height * static_cast<float>(count);
    offset += moved;
    const float past_end = offset + viewport - content;
    // Offset 0 moved by 30, with viewport 100 and content 60, ends 70 past the content: slack 70
    // allows offsets up to 30. Without a downward move the slack can shrink but not grow.
    slack = moved > 0 ? std::max(0.0f, past_end) : std::clamp(past_end, 0.0f, slack);
    return {std::clamp(offset, 0.0f, std::max(0.0f, content + slack - viewport)), slack};
}

float offset_to_show(float offset, float viewport, float item_height, std::size_t count, std::size_t ix) {
    if (ix >= count) return offset;
    const float top = item_height * static_cast<float>(ix);
    return offset_to_reveal(offset, viewport, item_height * static_cast<float>(count), top, top + item_height);
}

void UniformListScrollHandle::scroll_to_item(std::size_t ix) const {
    state_->pending_item = ix;
    if (state_->changed) state_->changed();
}

bool apply_pending_scroll(ListScrollState& state, float item_height, std::size_t count) {
    if (!state.pending_item) return false;
    auto ix = *state.pending_item;
    // Cleared first, so a request is used up even when its index is out of range or its item
    // already shows.
    state.pending_item.reset();
    float next = offset_to_show(state.offset, state.viewport, item_height, count, ix);
    if (next == state.offset) return false;
    state.offset = next;
    return true;
}

Element uniform_list(std::string id, std::size_t count, float item_height, ItemBuilder build,
                     const UniformListScrollHandle& scroll) {
    Element el(ElementKind::list);
    auto data = std::make_shared<UniformListData>();
    data->count = count;
    data->item_height = item_height;
    data->build = std::move(build);
    data->scroll = scroll.state();
    el.id(std::move(id)).extras_mut().list = std::move(data);
    return el;
}

}  // namespace velmor::ui::kit
