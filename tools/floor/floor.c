// The smallest program shaped like ours: two windows, two web views sharing one web process (the
// second is a related view of the first), the second window hidden, each view loading a one-line
// page from a custom scheme. Measurements of the app are read against this program's figures, so
// that what WebKitGTK costs anyway is not counted against our own code.
//   parlivo-floor            (quits on SIGTERM or when its main window closes)
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static const char k_page[] =
    "<!doctype html><meta charset=utf-8><body style='font:20px sans-serif'>floor</body>";

static void serve(WebKitURISchemeRequest* request, gpointer data) {
    (void)data;
    GInputStream* body = g_memory_input_stream_new_from_data(k_page, sizeof k_page - 1, NULL);
    webkit_uri_scheme_request_finish(request, body, sizeof k_page - 1, "text/html");
    g_object_unref(body);
}

static gboolean quit(gpointer data) {
    (void)data;
    gtk_main_quit();
    return G_SOURCE_REMOVE;
}

static GtkWidget* window_with(WebKitWebView* view, const char* title, int width, int height) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), title);
    gtk_window_set_default_size(GTK_WINDOW(window), width, height);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    webkit_web_view_load_uri(view, "floor://app/index.html");
    return window;
}

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    WebKitWebContext* context = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(context, "floor", serve, NULL, NULL);
    webkit_security_manager_register_uri_scheme_as_secure(
        webkit_web_context_get_security_manager(context), "floor");

    WebKitWebView* main_view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
    WebKitWebView* overlay_view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_related_view(main_view));
    GtkWidget* main_window = window_with(main_view, "Parlivo floor", 960, 640);
    GtkWidget* overlay = window_with(overlay_view, "Parlivo floor overlay", 1000, 180);
    gtk_widget_realize(overlay);
    g_signal_connect(main_window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    g_unix_signal_add(SIGTERM, quit, NULL);
    gtk_widget_show_all(main_window);
    gtk_main();
    gtk_widget_destroy(overlay);
    g_object_unref(context);
    return 0;
}
