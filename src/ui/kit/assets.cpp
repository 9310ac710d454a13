/*
 * Serves the kit's built-in icons from memory and keeps the source that the kit currently draws
 * from. The bundle is a constant table of paths and SVG texts, searched in order, and it sits
 * behind the same interface as a source the program installs. Asking for the current source yields
 * the installed one, or the built-in bundle while none is set.
 */
#include "ui/kit/assets.h"

#include <array>
#include <utility>

namespace velmor::ui::kit {

namespace {

// Wraps an icon's shapes in the shared SVG frame. Adjacent string literals are joined when
// compiling, so each icon is a single literal that lives as long as the program; body must
// therefore be a literal too. The macro is undefined again after the table.
#define VELMOR_KIT_ICON(body)                                                                                   \
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"24\" height=\"24\" viewBox=\"0 0 24 24\" fill=\"none\" " \
    "stroke=\"currentColor\" stroke-width=\"2\" stroke-linecap=\"round\" stroke-linejoin=\"round\">" body "</svg>"

// Line icons of the kit's own bundle, 24 × 24, drawn in the text colour.
constexpr std::array<std::pair<std::string_view, std::string_view>, 11> bundle{{
    {"icons/check.svg", VELMOR_KIT_ICON("<path d=\"M4 12.5l5 5L20 6.5\"/>")},
    {"icons/ellipsis.svg", VELMOR_KIT_ICON("<circle cx=\"5\" cy=\"12\" r=\"1\"/><circle cx=\"12\" cy=\"12\" "
                                           "r=\"1\"/><circle cx=\"19\" cy=\"12\" r=\"1\"/>")},
    {"icons/external-link.svg", VELMOR_KIT_ICON("<path d=\"M14 4h6v6\"/><path d=\"M20 4l-9 9\"/><path d=\"M18 14v5a1 1 "
                                                "0 0 1-1 1H5a1 1 0 0 1-1-1V7a1 1 0 0 1 1-1h5\"/>")},
    {"icons/file-text.svg",
     VELMOR_KIT_ICON("<path d=\"M14 3H6a1 1 0 0 0-1 1v16a1 1 0 0 0 1 1h12a1 1 0 0 0 1-1V8z\"/><path d=\"M14 "
                     "3v5h5\"/><path d=\"M9 13h6\"/><path d=\"M9 17h6\"/>")},
    {"icons/folder.svg",
     VELMOR_KIT_ICON("<path d=\"M3 6a1 1 0 0 1 1-1h5l2 2h9a1 1 0 0 1 1 1v10a1 1 0 0 1-1 1H4a1 1 0 0 1-1-1z\"/>")},
    {"icons/inbox.svg",
     VELMOR_KIT_ICON(
         "<path d=\"M3 13l3-8h12l3 8v6a1 1 0 0 1-1 1H4a1 1 0 0 1-1-1z\"/><path d=\"M3 13h5l1 3h6l1-3h5\"/>")},
    {"icons/refresh-cw.svg", VELMOR_KIT_ICON("<path d=\"M20 11a8 8 0 0 0-14.5-4.5L4 8\"/><path d=\"M4 3v5h5\"/><path "
                                             "d=\"M4 13a8 8 0 0 0 14.5 4.5L20 16\"/><path d=\"M20 21v-5h-5\"/>")},
    {"icons/search.svg", VELMOR_KIT_ICON("<circle cx=\"11\" cy=\"11\" r=\"7\"/><path d=\"M20 20l-4-4\"/>")},
    {"icons/settings.svg", VELMOR_KIT_ICON("<circle cx=\"12\" cy=\"12\" r=\"3\"/><path d=\"M12 2v3M12 19v3M2 12h3M19 "
                                           "12h3M4.9 4.9l2.1 2.1M17 17l2.1 2.1M4.9 19.1L7 17M17 7l2.1-2.1\"/>")},
    {"icons/star.svg",
     VELMOR_KIT_ICON("<path d=\"M12 3l2.8 5.8 6.2.9-4.5 4.4 1.1 6.2L12 17.4l-5.6 2.9 1.1-6.2L3 9.7l6.2-.9z\"/>")},
    {"icons/star-off.svg", VELMOR_KIT_ICON("<path d=\"M8.3 8.3L3 9.7l4.5 4.4-1.1 6.2 5.6-2.9 5.6 2.9-.4-2.4\"/><path "
                                           "d=\"M12 3l2.8 5.8 6.2.9-3.2 3.1\"/><path d=\"M3 3l18 18\"/>")},
}};

#undef VELMOR_KIT_ICON

class KitBundle final : public AssetSource {
public:
    // Tells three outcomes apart: an empty path is a success without an asset, a known path gives
    // a view of its static text, and an unknown path is an error that names it. The match is
    // exact, so "icons/star" is not found although "icons/star.svg" is.
    std::expected<std::optional<std::string_view>, std::string> load(std::string_view path) const override {
        if (path.empty()) return std::nullopt;
        for (const auto& [p, svg] : bundle)
            if (p == path) return svg;
        return std::unexpected("could not find asset at path \"" + std::string(path) + "\"");
    }
    // Gives copies of the matching paths in table order: "icons/star" yields "icons/star.svg" and
    // then "icons/star-off.svg". An empty prefix matches every path, and a prefix without matches
    // gives an empty list, not an error.
    std::expected<std::vector<std::string>, std::string> list(std::string_view prefix) const override {
        std::vector<std::string> out;
        for (const auto& [p, svg] : bundle)
            if (p.starts_with(prefix)) out.emplace_back(p);
        return out;
    }
};

// The one shared slot for the program's source. It returns a mutable reference, so the setter
// writes the same pointer the getter reads, and being a function-local static it is set up on
// first use.
std::shared_ptr<const AssetSource>& installed() {
    static std::shared_ptr<const AssetSource> source;
    return source;
}

}  // namespace

const AssetSource& kit_assets() {
    static const KitBundle kit;
    return kit;
}

const AssetSource& asset_source() {
    // The reference handed out does not keep the source alive, so a caller must not hold it across
    // a change of source.
    const auto& source = installed();
    return source ? *source : kit_assets();
}

// Setting a null pointer brings back the kit's bundle.
void set_asset_source(std::shared_ptr<const AssetSource> source) { installed() = std::move(source); }

}  // namespace velmor::ui::kit
