// Draws Quorvane's artwork: the boot page logo (ui/logo.png), the window icons (icons/NxN.png) and the
// packaging icons (icons/icon.png, icons/icon.ico, icons/icon.icns). Everything is drawn with cairo and
// pango from vector shapes, so every size is rendered at its own resolution instead of being scaled down.
//   draw-logo REPO_ROOT
// See tools/README.md for how to build and run it.

#include <cairo.h>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <pango/pangocairo.h>
#include <span>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The boot page's palette.
struct Rgb {
    double r, g, b;
};
constexpr Rgb kInk{0xe6 / 255.0, 0xe9 / 255.0, 0xf2 / 255.0};
constexpr Rgb kMuted{0x8a / 255.0, 0x93 / 255.0, 0xa8 / 255.0};
constexpr Rgb kAccentFrom{0x2f / 255.0, 0x7b / 255.0, 0xff / 255.0};
constexpr Rgb kAccentTo{0x43 / 255.0, 0xc6 / 255.0, 0xff / 255.0};
constexpr Rgb kPanelTop{0x12 / 255.0, 0x18 / 255.0, 0x26 / 255.0};
constexpr Rgb kPanelBottom{0x0a / 255.0, 0x0d / 255.0, 0x16 / 255.0};

constexpr int kLogoWidth = 471;
constexpr int kLogoHeight = 185;
constexpr const char* kWordmarkFont = "DejaVu Sans Bold";
constexpr const char* kTaglineFont = "DejaVu Sans";
constexpr const char* kWordmark = "Quorvane";
constexpr const char* kTagline = "Your mail, on your own server";

constexpr int kWindowIconSizes[] = {16, 24, 32, 48, 64, 256};
constexpr int kPackagingIconSize = 512;

using Bytes = std::vector<unsigned char>;

void set_rgb(cairo_t* cr, Rgb c, double alpha = 1.0) {
    cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha);
}

void rounded_rect(cairo_t* cr, double x, double y, double w, double h, double r) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
    cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

// The accent gradient at 135 degrees across the box, as the page's Connect button has it.
cairo_pattern_t* accent_gradient(double x, double y, double w, double h) {
    cairo_pattern_t* p = cairo_pattern_create_linear(x, y, x + w, y + h);
    cairo_pattern_add_color_stop_rgb(p, 0, kAccentFrom.r, kAccentFrom.g, kAccentFrom.b);
    cairo_pattern_add_color_stop_rgb(p, 1, kAccentTo.r, kAccentTo.g, kAccentTo.b);
    return p;
}

// A dark rounded panel with a faint blue glow in its upper left corner and a hairline rim.
void draw_panel(cairo_t* cr, double x, double y, double w, double h, double radius, double rim) {
    rounded_rect(cr, x, y, w, h, radius);
    cairo_pattern_t* fill = cairo_pattern_create_linear(0, y, 0, y + h);
    cairo_pattern_add_color_stop_rgb(fill, 0, kPanelTop.r, kPanelTop.g, kPanelTop.b);
    cairo_pattern_add_color_stop_rgb(fill, 1, kPanelBottom.r, kPanelBottom.g, kPanelBottom.b);
    cairo_set_source(cr, fill);
    cairo_fill_preserve(cr);
    cairo_pattern_destroy(fill);

    cairo_save(cr);
    cairo_clip_preserve(cr);
    double glow_radius = std::max(w, h) * 0.9;
    cairo_pattern_t* glow = cairo_pattern_create_radial(x, y, 0, x, y, glow_radius);
    cairo_pattern_add_color_stop_rgba(glow, 0, kAccentFrom.r, kAccentFrom.g, kAccentFrom.b, 0.22);
    cairo_pattern_add_color_stop_rgba(glow, 1, kAccentFrom.r, kAccentFrom.g, kAccentFrom.b, 0);
    cairo_set_source(cr, glow);
    cairo_fill_preserve(cr);
    cairo_pattern_destroy(glow);
    cairo_restore(cr);

    if (rim > 0) {
        cairo_new_path(cr);
        rounded_rect(cr, x + rim / 2, y + rim / 2, w - rim, h - rim, radius - rim / 2);
        cairo_set_source_rgba(cr, 1, 1, 1, 0.10);
        cairo_set_line_width(cr, rim);
        cairo_stroke(cr);
    }
    cairo_new_path(cr);
}

// The "Q" mark: a ring with a tail leaving it at the lower right, both in the accent gradient, inside a
// square of side `size` at (x, y). Small sizes get a heavier stroke so the ring stays legible.
void draw_q_mark(cairo_t* cr, double x, double y, double size) {
    double cx = x + size * 0.47;
    double cy = y + size * 0.47;
    double stroke = std::max(size * 0.15, 2.2);
    double radius = size * 0.34 - stroke / 2;

    cairo_save(cr);
    // The gradient spans the ring itself so that both of its ends show.
    double reach = radius + stroke / 2;
    cairo_pattern_t* accent = accent_gradient(cx - reach, cy - reach, 2 * reach, 2 * reach);
    cairo_set_source(cr, accent);

    cairo_set_line_width(cr, stroke);
    cairo_new_path(cr);
    cairo_arc(cr, cx, cy, radius, 0, 2 * M_PI);
    cairo_stroke(cr);

    // The tail starts inside the ring and runs out past it, towards the lower right corner.
    double angle = M_PI / 4;
    double inner = radius * 0.42;
    double outer = radius + stroke * 1.05;
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_move_to(cr, cx + inner * std::cos(angle), cy + inner * std::sin(angle));
    cairo_line_to(cr, cx + outer * std::cos(angle), cy + outer * std::sin(angle));
    cairo_stroke(cr);

    cairo_pattern_destroy(accent);
    cairo_restore(cr);
}

cairo_status_t append_bytes(void* closure, const unsigned char* data, unsigned int length) {
    auto* out = static_cast<Bytes*>(closure);
    out->insert(out->end(), data, data + length);
    return CAIRO_STATUS_SUCCESS;
}

Bytes png_bytes(cairo_surface_t* surface) {
    Bytes out;
    if (cairo_surface_write_to_png_stream(surface, append_bytes, &out) != CAIRO_STATUS_SUCCESS) {
        std::fprintf(stderr, "draw-logo: cairo could not encode a PNG\n");
        std::exit(1);
    }
    return out;
}

// Writes through a temporary file and a rename, so an interrupted run never leaves half a file behind.
void write_file(const fs::path& path, std::span<const unsigned char> bytes) {
    fs::path temporary = path;
    temporary += ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        out.close();
        if (!out) {
            std::fprintf(stderr, "draw-logo: cannot write %s\n", temporary.c_str());
            std::exit(1);
        }
    }
    std::error_code error;
    fs::rename(temporary, path, error);
    if (error) {
        std::fprintf(stderr, "draw-logo: cannot replace %s: %s\n", path.c_str(), error.message().c_str());
        std::exit(1);
    }
    std::printf("wrote %s (%zu bytes)\n", path.c_str(), bytes.size());
}

cairo_t* new_canvas(int width, int height, cairo_surface_t** surface) {
    *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(*surface);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_BEST);
    return cr;
}

// Unhinted outlines keep the text identical from one machine to the next.
PangoLayout* text_layout(cairo_t* cr, const char* family, double pixels, const char* text) {
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    PangoLayout* layout = pango_cairo_create_layout(cr);
    pango_cairo_context_set_font_options(pango_layout_get_context(layout), options);
    cairo_font_options_destroy(options);

    PangoFontDescription* font = pango_font_description_from_string(family);
    pango_font_description_set_absolute_size(font, pixels * PANGO_SCALE);
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);
    pango_layout_set_text(layout, text, -1);
    return layout;
}

// The ink box of a layout in pixels, which is what optical alignment needs (not the logical box).
PangoRectangle ink_box(PangoLayout* layout) {
    PangoRectangle ink;
    pango_layout_get_pixel_extents(layout, &ink, nullptr);
    return ink;
}

void set_letter_spacing(PangoLayout* layout, double pixels) {
    PangoAttrList* attrs = pango_attr_list_new();
    pango_attr_list_insert(attrs, pango_attr_letter_spacing_new(static_cast<int>(pixels * PANGO_SCALE)));
    pango_layout_set_attributes(layout, attrs);
    pango_attr_list_unref(attrs);
}

void draw_logo(const fs::path& root) {
    cairo_surface_t* surface;
    cairo_t* cr = new_canvas(kLogoWidth, kLogoHeight, &surface);

    draw_panel(cr, 0, 0, kLogoWidth, kLogoHeight, 30, 1.5);

    // The mark on a smaller panel of its own, the same picture as the app icon.
    constexpr double kMarkSize = 104;
    constexpr double kMarkX = 34;
    const double mark_y = (kLogoHeight - kMarkSize) / 2;
    cairo_save(cr);
    rounded_rect(cr, kMarkX, mark_y, kMarkSize, kMarkSize, kMarkSize * 0.24);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.04);
    cairo_fill_preserve(cr);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.09);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    cairo_restore(cr);
    draw_q_mark(cr, kMarkX + kMarkSize * 0.1, mark_y + kMarkSize * 0.1, kMarkSize * 0.8);

    // Wordmark and tagline, left-aligned on one edge and centred as a block beside the mark.
    constexpr double kTextX = kMarkX + kMarkSize + 26;
    const double text_width = kLogoWidth - kTextX - 30;

    double word_px = 58;
    PangoLayout* word = text_layout(cr, kWordmarkFont, word_px, kWordmark);
    set_letter_spacing(word, -1.2);
    PangoRectangle word_ink = ink_box(word);
    if (word_ink.width > text_width) {
        word_px *= text_width / word_ink.width;
        g_object_unref(word);
        word = text_layout(cr, kWordmarkFont, word_px, kWordmark);
        set_letter_spacing(word, -1.2);
        word_ink = ink_box(word);
    }

    PangoLayout* tag = text_layout(cr, kTaglineFont, 15.5, kTagline);
    set_letter_spacing(tag, 0.3);
    PangoRectangle tag_ink = ink_box(tag);

    constexpr double kRuleGap = 12;
    constexpr double kRuleHeight = 3;
    const double block = word_ink.height + kRuleGap + kRuleHeight + kRuleGap + tag_ink.height;
    const double top = std::round((kLogoHeight - block) / 2);

    cairo_move_to(cr, kTextX - word_ink.x, top - word_ink.y);
    set_rgb(cr, kInk);
    pango_cairo_show_layout(cr, word);

    const double rule_y = top + word_ink.height + kRuleGap;
    rounded_rect(cr, kTextX + 1, rule_y, 54, kRuleHeight, kRuleHeight / 2);
    cairo_pattern_t* rule = accent_gradient(kTextX, rule_y, 54, 0);
    cairo_set_source(cr, rule);
    cairo_fill(cr);
    cairo_pattern_destroy(rule);

    const double tag_y = rule_y + kRuleHeight + kRuleGap;
    cairo_move_to(cr, kTextX - tag_ink.x + 1, tag_y - tag_ink.y);
    set_rgb(cr, kMuted);
    pango_cairo_show_layout(cr, tag);

    g_object_unref(word);
    g_object_unref(tag);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    write_file(root / "ui" / "logo.png", png_bytes(surface));
    cairo_surface_destroy(surface);
}

// The app icon: the mark on a dark rounded square that fills the canvas, as most icon themes expect.
Bytes draw_icon(int size) {
    cairo_surface_t* surface;
    cairo_t* cr = new_canvas(size, size, &surface);
    double s = size;
    double inset = size >= 64 ? s * 0.04 : 0;
    double rim = size >= 48 ? std::max(1.0, s / 128) : 0;
    draw_panel(cr, inset, inset, s - 2 * inset, s - 2 * inset, (s - 2 * inset) * 0.22, rim);
    double mark = (s - 2 * inset) * (size <= 24 ? 0.86 : 0.74);
    double offset = (s - mark) / 2;
    draw_q_mark(cr, offset, offset, mark);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    Bytes png = png_bytes(surface);
    cairo_surface_destroy(surface);
    return png;
}

void put_u16le(Bytes& out, unsigned v) {
    out.push_back(v & 0xff);
    out.push_back((v >> 8) & 0xff);
}
void put_u32le(Bytes& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back((v >> (8 * i)) & 0xff);
}
void put_u32be(Bytes& out, std::uint32_t v) {
    for (int i = 3; i >= 0; --i)
        out.push_back((v >> (8 * i)) & 0xff);
}

struct SizedPng {
    int size;
    Bytes png;
};

// ICO: a directory of 16-byte entries followed by the images; Windows Vista and later accept PNG
// images in place of bitmaps. A side of 256 is written as 0.
Bytes ico_file(const std::vector<SizedPng>& images) {
    Bytes out;
    put_u16le(out, 0);
    put_u16le(out, 1);
    put_u16le(out, static_cast<unsigned>(images.size()));
    std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(images.size());
    for (const auto& image : images) {
        out.push_back(image.size >= 256 ? 0 : static_cast<unsigned char>(image.size));
        out.push_back(image.size >= 256 ? 0 : static_cast<unsigned char>(image.size));
        out.push_back(0); // no palette
        out.push_back(0);
        put_u16le(out, 1);  // colour planes
        put_u16le(out, 32); // bits per pixel
        put_u32le(out, static_cast<std::uint32_t>(image.png.size()));
        put_u32le(out, offset);
        offset += static_cast<std::uint32_t>(image.png.size());
    }
    for (const auto& image : images)
        out.insert(out.end(), image.png.begin(), image.png.end());
    return out;
}

// ICNS: "icns" and the file length, then elements of a four-letter type, their length (header
// included) and a PNG. Lengths are big-endian.
struct IcnsElement {
    const char* type;
    int size;
};
constexpr IcnsElement kIcnsElements[] = {
    {"ic11", 32}, {"ic12", 64}, {"ic07", 128}, {"ic08", 256}, {"ic13", 256}, {"ic09", 512},
};

Bytes icns_file() {
    Bytes body;
    for (const auto& element : kIcnsElements) {
        Bytes png = draw_icon(element.size);
        body.insert(body.end(), element.type, element.type + 4);
        put_u32be(body, static_cast<std::uint32_t>(png.size() + 8));
        body.insert(body.end(), png.begin(), png.end());
    }
    Bytes out{'i', 'c', 'n', 's'};
    put_u32be(out, static_cast<std::uint32_t>(body.size() + 8));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

void draw_icons(const fs::path& root) {
    fs::path dir = root / "icons";
    std::vector<SizedPng> window_icons;
    for (int size : kWindowIconSizes) {
        Bytes png = draw_icon(size);
        write_file(dir / (std::to_string(size) + "x" + std::to_string(size) + ".png"), png);
        window_icons.push_back({size, std::move(png)});
    }
    write_file(dir / "icon.png", draw_icon(kPackagingIconSize));
    write_file(dir / "icon.ico", ico_file(window_icons));
    write_file(dir / "icon.icns", icns_file());
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: draw-logo REPO_ROOT\n");
        return 2;
    }
    fs::path root = argv[1];
    if (!fs::is_directory(root / "ui") || !fs::is_directory(root / "icons")) {
        std::fprintf(stderr, "draw-logo: %s has no ui/ and icons/ folders\n", root.c_str());
        return 2;
    }
    draw_logo(root);
    draw_icons(root);
    return 0;
}
