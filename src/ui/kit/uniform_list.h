#pragma once
// A virtual list of equal-height items: only the visible range (plus a small overscan) is
// built, by a callback, whenever the list scrolls or renders. A scroll handle kept by the
// view brings an item into view at the next layout, moving only as far as needed.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/kit/element.h"

namespace velmor::ui::kit {

inline constexpr std::size_t list_overscan = 4;

struct ItemRange {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::size_t size() const { return end - begin; }
    bool operator==(const ItemRange&) const = default;
};

struct ListScrollState {
    float offset = 0;  // px from the top of the first item
    float viewport = 0;  // height shown, px
    std::optional<std::size_t> pending_item;
    std::function<void()> changed;  // set by the mounted list
};

// The items that [offset, offset + viewport) shows, widened by `overscan` on both sides.
ItemRange visible_range(float offset, float viewport, float item_height, std::size_t count,
                        std::size_t overscan = list_overscan);
// The offset that shows item `ix` whole with the least movement: unchanged when it is already
// visible, else the item at the top (when above) or at the bottom (when below).
float offset_to_show(float offset, float viewport, float item_height, std::size_t count, std::size_t ix);
// The offset kept within [0, content - viewport].
float clamp_offset(float offset, float viewport, float item_height, std::size_t count);

// Where the list stands after its top moved `moved` px down the screen (what lies above it grew
// or shrank): the offset moves as far, so the items stay where they were on screen. A short
// list needs room past its last item for that, `slack` px, which goes again as it scrolls back.
struct AnchoredScroll {
    float offset = 0;
    float slack = 0;
    bool operator==(const AnchoredScroll&) const = default;
};
AnchoredScroll anchor_scroll(float offset, float moved, float slack, float viewport, float item_height,
                             std::size_t count);

class UniformListScrollHandle {
public:
    UniformListScrollHandle() : state_(std::make_shared<ListScrollState>()) {}
    // Brings the item into view at the next layout.
    void scroll_to_item(std::size_t ix) const;
    float offset() const { return state_->offset; }
    std::optional<std::size_t> pending_item() const { return state_->pending_item; }
    const std::shared_ptr<ListScrollState>& state() const { return state_; }

private:
    std::shared_ptr<ListScrollState> state_;
};

using ItemBuilder = std::function<std::vector<Element>(std::size_t begin, std::size_t end, Window&)>;

Element uniform_list(std::string id, std::size_t count, float item_height, ItemBuilder build,
                     const UniformListScrollHandle& scroll = UniformListScrollHandle());

// Applies a pending scroll-to-item to the state for a viewport; true when the offset moved.
bool apply_pending_scroll(ListScrollState& state, float item_height, std::size_t count);

}  // namespace velmor::ui::kit
