// The bare GTK 3 floor of the startup benchmark: the same window as ours, drawing the boot page's first
// frame (its background, two glows and the logo, as the shell's frame layer draws it) and nothing else.
//   floor-gtk LOGO.png
#include <math.h>

#include "floor-common.h"

typedef struct {
    double rx, ry, at_x, at_y, r, g, b, alpha, fade_end;
} Glow;

// The boot page's light colouring, which a session without a dark theme gets (as the benchmark's do).
static const Glow kGlows[2] = {{1000, 500, 0.10, -0.10, 47, 123, 255, 0.14, 0.60},
                               {800, 500, 1.00, 0.00, 67, 198, 255, 0.12, 0.60}};
static const double kBackground[3] = {0xf4, 0xf6, 0xfb};
static cairo_surface_t* g_logo;
static int g_logo_w, g_logo_h;

static gboolean draw(GtkWidget* widget, cairo_t* cr, gpointer unused) {
    (void)unused;
    const double width = gtk_widget_get_allocated_width(widget);
    const double height = gtk_widget_get_allocated_height(widget);
    cairo_set_source_rgb(cr, kBackground[0] / 255, kBackground[1] / 255, kBackground[2] / 255);
    cairo_paint(cr);
    for (int i = 1; i >= 0; --i) {
        const Glow* glow = &kGlows[i];
        cairo_save(cr);
        cairo_translate(cr, glow->at_x * width, glow->at_y * height);
        cairo_scale(cr, 1.0, glow->ry / glow->rx);
        cairo_pattern_t* pattern = cairo_pattern_create_radial(0, 0, 0, 0, 0, glow->rx);
        cairo_pattern_add_color_stop_rgba(pattern, 0, glow->r / 255, glow->g / 255, glow->b / 255,
                                          glow->alpha);
        cairo_pattern_add_color_stop_rgba(pattern, glow->fade_end, glow->r / 255, glow->g / 255,
                                          glow->b / 255, 0);
        cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
        cairo_set_source(cr, pattern);
        cairo_paint(cr);
        cairo_pattern_destroy(pattern);
        cairo_restore(cr);
    }
    if (g_logo) {
        // Where the page's centred column puts the logo: 24 px padding, the logo, a 26 px gap and the
        // one-line boot text (about 16 px).
        const double w = fmin(470, 0.86 * width), h = w * g_logo_h / g_logo_w;
        const double top = fmax(0, (height - (24 + h + 26 + 16 + 24)) / 2) + 24;
        cairo_save(cr);
        cairo_translate(cr, round((width - w) / 2), round(top));
        cairo_scale(cr, w / g_logo_w, h / g_logo_h);
        cairo_set_source_surface(cr, g_logo, 0, 0);
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
        cairo_paint(cr);
        cairo_restore(cr);
    }
    return TRUE;
}

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    if (argc != 2) {
        g_printerr("usage: floor-gtk LOGO.png\n");
        return 2;
    }
    GError* error = NULL;
    GdkPixbuf* logo = gdk_pixbuf_new_from_file(argv[1], &error);
    if (!logo) {
        g_printerr("floor-gtk: %s\n", error->message);
        return 1;
    }
    g_logo = gdk_cairo_surface_create_from_pixbuf(logo, 1, NULL);
    g_logo_w = gdk_pixbuf_get_width(logo);
    g_logo_h = gdk_pixbuf_get_height(logo);
    g_object_unref(logo);
    GtkWidget* window = floor_window("floor-gtk");
    GtkWidget* area = gtk_drawing_area_new();
    g_signal_connect(area, "draw", G_CALLBACK(draw), NULL);
    gtk_container_add(GTK_CONTAINER(window), area);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
