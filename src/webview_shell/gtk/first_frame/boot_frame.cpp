#include <algorithm>
#include <cmath>

#include "webview_shell/gtk/appearance/appearance.h"
#include "webview_shell/gtk/first_frame/first_frame.h"

namespace quorvane::shell::gtk {
namespace {

// The boot page's look (ui/index.html), as far as its first frame shows it before any text: the
// body's background, its two glows, and the logo where the page's centred grid puts it. The browser
// test BootFrame compares this picture with the page's own, so a change to one shows up against the
// other.
constexpr double kLogoWidth = 470;     // .logo { width: min(470px, 86vw) }
constexpr double kLogoMaxShare = 0.86; //
constexpr double kSplashPadding = 24;  // .splash { padding: 24px }
constexpr double kSplashGap = 26;      // .splash { gap: 26px }
constexpr double kDotSize = 9;         // .dot { height: 9px }
constexpr double kBootTextSize = 13;   // .boot { font-size: 13px }
constexpr const char* kFontFamilies =
    "Inter, ui-sans-serif, system-ui, -apple-system, Segoe UI, Roboto, sans-serif";

struct Glow {
    double width, height; // the ellipse's radii
    double at_x, at_y;    // its centre, as shares of the page's width and height
    double r, g, b, alpha;
    double fade_end; // where it has faded to transparent, as a share of the radii
};
// The page's two colourings, dark and light (its `prefers-color-scheme: light` rules).
struct Palette {
    Glow glows[2]; // top first, as CSS lists background layers
    double background[3];
};
constexpr Palette kDark{
    {{1000, 500, 0.10, -0.10, 47, 123, 255, 0.20, 0.60}, {800, 500, 1.00, 0.00, 67, 198, 255, 0.14, 0.60}},
    {0x07, 0x09, 0x0f}};
constexpr Palette kLight{
    {{1000, 500, 0.10, -0.10, 47, 123, 255, 0.14, 0.60}, {800, 500, 1.00, 0.00, 67, 198, 255, 0.12, 0.60}},
    {0xf4, 0xf6, 0xfb}};

constexpr const char* kDrawnKey = "quorvane-boot-frame-drawn";

struct FrameData {
    cairo_surface_t* logo = nullptr;
    int logo_width = 0, logo_height = 0;
    // The boot line's height, from the fonts the page would use; measured at the first draw.
    double boot_line = -1;
    ~FrameData() {
        if (logo)
            cairo_surface_destroy(logo);
    }
};

void paint_glow(cairo_t* cr, const Glow& glow, double page_width, double page_height) {
    cairo_save(cr);
    cairo_translate(cr, glow.at_x * page_width, glow.at_y * page_height);
    cairo_scale(cr, 1.0, glow.height / glow.width);
    cairo_pattern_t* pattern = cairo_pattern_create_radial(0, 0, 0, 0, 0, glow.width);
    // Both stops in the glow's own colour: CSS fades a colour to "transparent" in premultiplied terms,
    // that is without darkening on the way, which is what a fade of the alpha alone gives.
    cairo_pattern_add_color_stop_rgba(pattern, 0, glow.r / 255, glow.g / 255, glow.b / 255, glow.alpha);
    cairo_pattern_add_color_stop_rgba(pattern, glow.fade_end, glow.r / 255, glow.g / 255, glow.b / 255, 0);
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
    cairo_set_source(cr, pattern);
    cairo_paint(cr);
    cairo_pattern_destroy(pattern);
    cairo_restore(cr);
}

// The height of the boot line ("Starting engine…" beside its dot): one line of 13 px text in the
// page's fonts at their normal line height, or the dot where that is taller. The web view takes the
// font's unhinted ascent, descent and line gap, each rounded to whole pixels; GTK's own metrics are
// hinted, which makes a line a pixel or two taller and would move the logo.
double boot_line_height() {
    PangoContext* context = pango_font_map_create_context(pango_cairo_font_map_get_default());
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    pango_cairo_context_set_font_options(context, options);
    cairo_font_options_destroy(options);
    PangoFontDescription* font = pango_font_description_from_string(kFontFamilies);
    pango_font_description_set_absolute_size(font, kBootTextSize * PANGO_SCALE);
    PangoFontMetrics* metrics = pango_context_get_metrics(context, font, nullptr);
    const double ascent = pango_font_metrics_get_ascent(metrics) / double(PANGO_SCALE);
    const double descent = pango_font_metrics_get_descent(metrics) / double(PANGO_SCALE);
    const double gap =
        std::max(0.0, pango_font_metrics_get_height(metrics) / double(PANGO_SCALE) - ascent - descent);
    pango_font_metrics_unref(metrics);
    pango_font_description_free(font);
    g_object_unref(context);
    return std::max(std::round(ascent) + std::round(descent) + std::round(gap), kDotSize);
}

gboolean on_draw(GtkWidget* widget, cairo_t* cr, gpointer data) {
    auto* frame = static_cast<FrameData*>(data);
    const double width = gtk_widget_get_allocated_width(widget);
    const double height = gtk_widget_get_allocated_height(widget);

    const Palette& palette = prefers_dark(widget) ? kDark : kLight;
    cairo_set_source_rgb(cr, palette.background[0] / 255, palette.background[1] / 255,
                         palette.background[2] / 255);
    cairo_paint(cr);
    for (auto it = std::rbegin(palette.glows); it != std::rend(palette.glows); ++it)
        paint_glow(cr, *it, width, height);

    if (frame->logo) {
        if (frame->boot_line < 0)
            frame->boot_line = boot_line_height();
        const double logo_width = std::min(kLogoWidth, kLogoMaxShare * width);
        const double logo_height = logo_width * frame->logo_height / frame->logo_width;
        const double splash = kSplashPadding + logo_height + kSplashGap + frame->boot_line + kSplashPadding;
        // The page centres its content and grows past the window rather than cut it off at the top.
        const double top = std::max(0.0, (height - splash) / 2) + kSplashPadding;
        const double left = (width - logo_width) / 2;
        // The page draws an image on whole pixels: its edges rounded to the nearest.
        const double x = std::round(left), y = std::round(top);
        const double w = std::round(left + logo_width) - x, h = std::round(top + logo_height) - y;
        cairo_save(cr);
        cairo_translate(cr, x, y);
        cairo_scale(cr, w / frame->logo_width, h / frame->logo_height);
        cairo_set_source_surface(cr, frame->logo, 0, 0);
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
        cairo_paint(cr);
        cairo_restore(cr);
    }
    g_object_set_data(G_OBJECT(widget), kDrawnKey, GINT_TO_POINTER(1));
    return TRUE;
}

} // namespace

bool boot_frame_drawn(GtkWidget* frame) {
    return g_object_get_data(G_OBJECT(frame), kDrawnKey) != nullptr;
}

GtkWidget* make_boot_frame(const std::string& logo_resource) {
    auto* frame = new FrameData;
    if (g_autoptr(GdkPixbuf) logo = gdk_pixbuf_new_from_resource(logo_resource.c_str(), nullptr)) {
        frame->logo = gdk_cairo_surface_create_from_pixbuf(logo, 1, nullptr);
        frame->logo_width = gdk_pixbuf_get_width(logo);
        frame->logo_height = gdk_pixbuf_get_height(logo);
    }
    GtkWidget* area = gtk_drawing_area_new();
    g_signal_connect_data(
        area, "draw", G_CALLBACK(on_draw), frame,
        [](gpointer p, GClosure*) { delete static_cast<FrameData*>(p); }, GConnectFlags{});
    // The desktop's preference may arrive (or change) while the frame shows: it follows, as the page
    // under it does. Connected to the frame, so the handlers go with it.
    for (const char* setting : {"notify::gtk-application-prefer-dark-theme", "notify::gtk-theme-name"})
        g_signal_connect_object(gtk_settings_get_default(), setting, G_CALLBACK(gtk_widget_queue_draw), area,
                                G_CONNECT_SWAPPED);
    return area;
}

} // namespace quorvane::shell::gtk
