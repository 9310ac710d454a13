/*
 * Draws the same SVG text twice, with draw_line_icon and with librsvg, and compares the two
 * bitmaps byte by byte. Both drawing helpers return an owned square ARGB32 surface of the size
 * asked for, which is what lets difference() walk the two in step. coverage() reads alpha alone:
 * it keeps two blank drawings from passing as a match, and shows that a refused document left its
 * surface untouched. The last test feeds documents that must be refused and checks the exact error
 * text.
 */
#include "ui/kit/line_icons.h"

#include <gtest/gtest.h>
#include <librsvg/rsvg.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ui/icons.h"

namespace velmor::ui::kit {
namespace {

using Surface = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;

// Cairo clears a new image surface to transparent, so its coverage is 0 until something is drawn.
Surface blank(int px) { return {cairo_image_surface_create(CAIRO_FORMAT_ARGB32, px, px), &cairo_surface_destroy}; }

Surface drawn_here(std::string_view svg, int px, const Color& color) {
    Surface surface = blank(px);
    cairo_t* cr = cairo_create(surface.get());
    // EXPECT, because an ASSERT can't return from a function that has a value to give back; after
    // a failure the context is still destroyed and the comparison still runs.
    EXPECT_TRUE(draw_line_icon(svg, cr, px, color)) << svg;
    cairo_destroy(cr);
    return surface;
}

// The same document drawn by librsvg, with its "currentColor" spelt out.
Surface drawn_by_rsvg(std::string svg, int px, const Color& color) {
    // Each pass replaces the first match of the 12-letter word and searches again from the start,
    // so the loop ends only because the colour's text doesn't contain that word.
    for (std::size_t at; (at = svg.find("currentColor")) != std::string::npos;) svg.replace(at, 12, color.hex_text());
    Surface surface = blank(px);
    RsvgHandle* handle = rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()), svg.size(), nullptr);
    EXPECT_TRUE(handle) << svg;
    // The EXPECT above doesn't stop the helper, so a null handle must leave here before it is
    // rendered.
    if (!handle) return surface;
    cairo_t* cr = cairo_create(surface.get());
    // The viewport spans the whole surface, so the library scales the view box to the same px that
    // draw_line_icon is given.
    RsvgRectangle viewport{0, 0, static_cast<double>(px), static_cast<double>(px)};
    rsvg_handle_render_document(handle, cr, &viewport, nullptr);
    cairo_destroy(cr);
    g_object_unref(handle);
    return surface;
}

// The mean and the largest difference of two drawings' channels, from 0 to 255.
std::pair<double, int> difference(cairo_surface_t* a, cairo_surface_t* b) {
    // Cairo requires a flush before the pixel memory is read directly.
    cairo_surface_flush(a);
    cairo_surface_flush(b);
    // Size and stride come from the first surface and serve for both, so the two must have equal
    // size and format.
    const int px = cairo_image_surface_get_width(a), stride = cairo_image_surface_get_stride(a);
    const unsigned char* pa = cairo_image_surface_get_data(a);
    const unsigned char* pb = cairo_image_surface_get_data(b);
    long sum = 0;
    int largest = 0;
    for (int y = 0; y < px; ++y)
        for (int x = 0; x < px * 4; ++x) {
            const int d = std::abs(pa[y * stride + x] - pb[y * stride + x]);
            sum += d;
            largest = std::max(largest, d);
        }
    // The mean alone hides a single bad pixel: at 16 px there are 1024 channel bytes, so one that
    // is off by 255 moves the mean by about 0.25, while the largest difference shows it in full.
    return {static_cast<double>(sum) / (px * px * 4), largest};
}

// The inked share of the surface, from 0 to 1, with a half-transparent pixel counting as half.
double coverage(cairo_surface_t* s) {
    cairo_surface_flush(s);
    const int px = cairo_image_surface_get_width(s), stride = cairo_image_surface_get_stride(s);
    const unsigned char* p = cairo_image_surface_get_data(s);
    // ARGB32 keeps alpha in the top byte of a native 32-bit word, which is byte 3 of the pixel on
    // a little-endian machine.
    long alpha = 0;
    for (int y = 0; y < px; ++y)
        for (int x = 0; x < px; ++x) alpha += p[y * stride + x * 4 + 3];
    return static_cast<double>(alpha) / (255.0 * px * px);
}

// Every icon the program and the kit have, at the sizes the views use, looks as an SVG
// library draws it: the same strokes, differing only in the odd edge pixel's shade.
TEST(LineIcons, EveryIconIsDrawnAsAnSvgLibraryDrawsIt) {
    const IconAssets own;
    // The cast gives both pointers one type, without which the braced list has no type to deduce.
    for (const AssetSource* assets : {static_cast<const AssetSource*>(&own), &kit_assets()}) {
        const auto paths = assets->list("");
        // An empty list would let the loops below pass without comparing anything.
        ASSERT_TRUE(paths && !paths->empty());
        for (const auto& path : *paths)
            for (int px : {14, 16, 32}) {
                auto svg = assets->load(path);
                // Both layers are checked because the lines below dereference twice.
                ASSERT_TRUE(svg && *svg) << path;
                const Color ink = Color::hex(0x3a6ea5);
                Surface ours = drawn_here(**svg, px, ink);
                Surface theirs = drawn_by_rsvg(std::string(**svg), px, ink);
                const auto [mean, largest] = difference(ours.get(), theirs.get());
                EXPECT_LT(mean, 2.0) << path << " at " << px << " px";
                EXPECT_LT(largest, 48) << path << " at " << px << " px";
                // Two blank surfaces would meet the limits above; at 14 px this asks for about
                // four fully inked pixels.
                EXPECT_GT(coverage(ours.get()), 0.02) << path << " at " << px << " px";
            }
    }
}

// Path data written tightly, arcs of every flag and a rounded rectangle, against the library.
TEST(LineIcons, PathDataOfEveryFormDrawsAsTheLibraryDrawsIt) {
    const std::string head =
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"24\" height=\"24\" viewBox=\"0 0 24 24\" fill=\"none\" "
        "stroke=\"currentColor\" stroke-width=\"2\" stroke-linecap=\"round\" stroke-linejoin=\"round\">";
    // The bodies cover numbers split by a sign or a new command, a line implied after a move (M20
    // 4 4 20), and a smooth curve without its S repeated. In the fifth, z returns to 3,3, so m9 9
    // starts the second box at 12,12.
    for (std::string body : {
             "<path d=\"M4,4L20,20M20 4 4 20\"/>",
             "<path d=\"M3 12a9 9 0 1 0 18 0a9 9 0 0 1-18 0z\"/>",
             "<path d=\"M4 8a6 3 30 1 1 12 6A6 3 -30 0 0 4 8\"/>",
             "<path d=\"M2 12c2-6 6-6 8 0s6 6 8 0S22 6 22 12\"/>",
             "<path d=\"M3 3h6v6H3zm9 9h8v8h-8z\"/>",
             "<path d=\"M12 2v20M2 12h20\" stroke-width=\"3\" stroke-linecap=\"square\"/>",
             "<rect x=\"3\" y=\"5\" width=\"18\" height=\"14\" rx=\"4\" ry=\"2\"/><circle cx=\"12\" cy=\"12\" "
             "r=\"3\"/>",
             "<!-- a note --><path d=\"M4 20l16-16\"/>",
         }) {
        const std::string svg = head + body + "</svg>";
        Surface ours = drawn_here(svg, 32, Color::hex(0x202020));
        Surface theirs = drawn_by_rsvg(svg, 32, Color::hex(0x202020));
        const auto [mean, largest] = difference(ours.get(), theirs.get());
        EXPECT_LT(mean, 1.0) << body;
        EXPECT_LT(largest, 48) << body;
    }
}

// What is not a line icon is said, and nothing of it is drawn.
TEST(LineIcons, ADocumentOutOfFormDrawsNothingAndSaysWhy) {
    const std::string head = "<svg viewBox=\"0 0 24 24\" fill=\"none\" stroke=\"currentColor\" stroke-width=\"2\">";
    struct Case {
        std::string svg;
        std::string error;
    };
    // The ellipse and Q cases begin with valid drawing, so they pass only if what precedes the
    // fault is withheld too. L20 lacks its y, and "4 4L20 20" has numbers before any command.
    const std::vector<Case> cases{
        {"<html></html>", "not an SVG document"},
        {"<svg><path d=\"M0 0L1 1\"/></svg>", "the document has no view box"},
        {head + "<path d=\"M4 4L20 20\"/><ellipse cx=\"1\"/></svg>", "the element <ellipse> is not drawn"},
        {head + "<path d=\"M4 4Q20 20 4 20\"/></svg>", "the path command Q is not drawn"},
        {head + "<path d=\"M4 4L20\"/></svg>", "path data out of order"},
        {head + "<path d=\"4 4L20 20\"/></svg>", "path data out of order"},
        {head + "<path fill=\"red\" d=\"M4 4L20 20\"/></svg>", "a filled shape is not drawn"},
        {head + "<circle cx=\"12\" cy=\"12\" r=\"-1\"/></svg>", "a circle out of form"},
        {head + "<path stroke-width=\"2em\" d=\"M4 4L20 20\"/></svg>", "a stroke width out of form"},
        {"<svg viewBox=\"0 0 24 24\"><path d=\"M4 4L20 20\"", "not an SVG document"},
    };
    for (const auto& c : cases) {
        Surface surface = blank(16);
        cairo_t* cr = cairo_create(surface.get());
        auto drawn = draw_line_icon(c.svg, cr, 16, Color::hex(0x202020));
        cairo_destroy(cr);
        // The error is read next, which needs a failed result; the context is already destroyed,
        // so stopping here leaks nothing.
        ASSERT_FALSE(drawn) << c.svg;
        EXPECT_EQ(drawn.error(), c.error) << c.svg;
        // An exact comparison is sound, as the alpha sum is an integer and is 0 only when every
        // alpha byte is.
        EXPECT_EQ(coverage(surface.get()), 0) << c.svg;
    }
}

}  // namespace
}  // namespace velmor::ui::kit
