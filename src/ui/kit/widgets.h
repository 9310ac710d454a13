#pragma once
// The kit's own GTK widgets: KitBox, the container of a div, laid out by KitFlexLayout; and
// KitList, the scrollable surface of a uniform list. Each points back to the node it shows.
#include <gtk/gtk.h>

#include "ui/kit/mount.h"

G_BEGIN_DECLS
#define KIT_TYPE_BOX (kit_box_get_type())
G_DECLARE_FINAL_TYPE(KitBox, kit_box, KIT, BOX, GtkWidget)
#define KIT_TYPE_FLEX_LAYOUT (kit_flex_layout_get_type())
G_DECLARE_FINAL_TYPE(KitFlexLayout, kit_flex_layout, KIT, FLEX_LAYOUT, GtkLayoutManager)
#define KIT_TYPE_LIST (kit_list_get_type())
G_DECLARE_FINAL_TYPE(KitList, kit_list, KIT, LIST, GtkWidget)
G_END_DECLS

struct _KitBox {
    GtkWidget parent_instance;
    velmor::ui::kit::Node* node;
    bool content_only;  // inside a scrolled window: the node's own sizes belong to the scroller
    bool hovered;
    bool pressed;
};

struct _KitFlexLayout {
    GtkLayoutManager parent_instance;
};

struct _KitList {
    GtkWidget parent_instance;
    velmor::ui::kit::Node* node;
    GtkAdjustment* hadjustment;
    GtkAdjustment* vadjustment;
    GtkScrollablePolicy hpolicy;
    GtkScrollablePolicy vpolicy;
};

namespace velmor::ui::kit {

// The key under which a widget holds its node.
GQuark node_quark();

}  // namespace velmor::ui::kit
