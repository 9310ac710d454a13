#pragma once
// The scroll position of a scrolling column (or row), kept by the view: it reads the offset,
// sets it, or brings a child (by element id, or the next one hidden past an edge) into view.
// The mounted area applies a request at its next layout, when the content has its new size; a
// child moves only as far as needed.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velmor::ui::kit {

// An edge of a scrolling area: its top or left, its bottom or right.
enum class Edge : std::uint8_t { start, end };

struct ScrollState {
    float offset = 0;  // px from the start of the content, along the scrolling axis
    float viewport = 0;  // length shown, px
    float content = 0;  // length of the content, px
    bool offset_pending = false;  // the view set `offset`; the area has not moved yet
    std::optional<std::string> pending_child;  // widget name of a child to bring into view
    std::optional<Edge> pending_hidden;  // bring into view the next child hidden past that edge
    std::function<void()> changed;  // set by the mounted area
};

// The offset that shows [start, end) of a content with the least movement: unchanged when it
// is already shown, else its start at the top (when above, or longer than the viewport) or its
// end at the bottom; always within [0, content - viewport].
float offset_to_reveal(float offset, float viewport, float content, float start, float end);

class ScrollHandle {
public:
    ScrollHandle() : state_(std::make_shared<ScrollState>()) {}
    float offset() const { return state_->offset; }
    float viewport() const { return state_->viewport; }
    float content() const { return state_->content; }
    // Moves to `offset` at the next layout (kept within the content then).
    void set_offset(float offset) const;
    // Brings the child with this widget name ("card-3") into view at the next layout.
    void scroll_into_view(std::string id) const;
    void scroll_into_view(std::string name, std::size_t index) const;
    // Brings into view, at the next layout, the first of the area's children from that edge
    // inwards that is not wholly shown clear of the area's scroll padding.
    void reveal_hidden(Edge edge) const;
    const std::optional<std::string>& pending_child() const { return state_->pending_child; }
    const std::shared_ptr<ScrollState>& state() const { return state_; }

private:
    std::shared_ptr<ScrollState> state_;
};

}  // namespace velmor::ui::kit
