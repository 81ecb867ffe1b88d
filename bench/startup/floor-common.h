// What the two floor programs of the startup benchmark share: one 1280x860 window, hidden on SIGUSR1
// and shown again on SIGUSR2 (the benchmark's hide and show requests, as ours gets a close request and
// the tray's activation), SIGTERM ending the program.
#pragma once
#include <glib-unix.h>
#include <gtk/gtk.h>

static gboolean floor_hide(gpointer window) {
    gtk_widget_hide(GTK_WIDGET(window));
    return G_SOURCE_CONTINUE;
}

static gboolean floor_show(gpointer window) {
    gtk_window_present(GTK_WINDOW(window));
    return G_SOURCE_CONTINUE;
}

static gboolean floor_quit(gpointer unused) {
    (void)unused;
    gtk_main_quit();
    return G_SOURCE_REMOVE;
}

static GtkWidget* floor_window(const char* title) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), title);
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 860);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    g_unix_signal_add(SIGUSR1, floor_hide, window);
    g_unix_signal_add(SIGUSR2, floor_show, window);
    g_unix_signal_add(SIGTERM, floor_quit, NULL);
    return window;
}
