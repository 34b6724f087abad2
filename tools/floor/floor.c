// The smallest program shaped like ours: two windows, two web views sharing one web process (the
// second is a related view of the first), the second window hidden, each view loading a one-line
// page from a custom scheme. Measurements of the app are read against this program's figures, so
// that what WebKitGTK costs anyway is not counted against our own code.
//
// With --send-frames, the main page also does the least a page that owns the speech socket must
// do while listening: it opens a WebSocket to the URL and sends one 1920-byte binary message every
// 60 ms, made in the page itself (no host, no sound). The app's processor use while listening is
// read against this.
//   parlivo-floor [--send-frames ws://127.0.0.1:PORT/PATH]
//                            (quits on SIGTERM or when its main window closes)
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <stdio.h>
#include <string.h>
#include <webkit2/webkit2.h>

#define PAGE_START "<!doctype html><meta charset=utf-8><body style='font:20px sans-serif'>floor"

static const char k_page[] = PAGE_START "</body>";

// The sending page, with the URL after it as a JSON string and the end after that.
static const char k_sender_start[] = PAGE_START "<script>const socket = new WebSocket(";
static const char k_sender_end[] =
    ");"
    "const frame = new Uint8Array(1920);"
    "setInterval(() => { if (socket.readyState === WebSocket.OPEN) socket.send(frame); }, 60);"
    "</script></body>";

static char* sender_page;

static void serve(WebKitURISchemeRequest* request, gpointer data) {
    (void)data;
    const char* page = k_page;
    if (sender_page && strcmp(webkit_uri_scheme_request_get_path(request), "/send.html") == 0) {
        page = sender_page;
    }
    const gsize size = strlen(page);
    GInputStream* body = g_memory_input_stream_new_from_data(page, (gssize)size, NULL);
    webkit_uri_scheme_request_finish(request, body, (gint64)size, "text/html");
    g_object_unref(body);
}

static gboolean quit(gpointer data) {
    (void)data;
    gtk_main_quit();
    return G_SOURCE_REMOVE;
}

static GtkWidget* window_with(WebKitWebView* view, const char* title, int width, int height,
                              const char* uri) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), title);
    gtk_window_set_default_size(GTK_WINDOW(window), width, height);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    webkit_web_view_load_uri(view, uri);
    return window;
}

// Only a plain ws:// URL on the loopback address is taken: it goes into the page's script.
static gboolean loopback_ws_url(const char* url) {
    static const char prefix[] = "ws://127.0.0.1:";
    if (strncmp(url, prefix, sizeof prefix - 1) != 0) {
        return FALSE;
    }
    for (const char* c = url + sizeof prefix - 1; *c; ++c) {
        if (!g_ascii_isalnum(*c) && !strchr(":/._-", *c)) {
            return FALSE;
        }
    }
    return TRUE;
}

int main(int argc, char** argv) {
    const char* main_uri = "floor://app/index.html";
    if (argc == 3 && strcmp(argv[1], "--send-frames") == 0 && loopback_ws_url(argv[2])) {
        sender_page = g_strconcat(k_sender_start, "\"", argv[2], "\"", k_sender_end, NULL);
        main_uri = "floor://app/send.html";
    } else if (argc != 1) {
        fprintf(stderr, "usage: parlivo-floor [--send-frames ws://127.0.0.1:PORT/PATH]\n");
        return 2;
    }
    gtk_init(&argc, &argv);
    WebKitWebContext* context = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(context, "floor", serve, NULL, NULL);
    webkit_security_manager_register_uri_scheme_as_secure(
        webkit_web_context_get_security_manager(context), "floor");

    WebKitWebView* main_view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
    WebKitWebView* overlay_view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_related_view(main_view));
    GtkWidget* main_window = window_with(main_view, "Parlivo floor", 960, 640, main_uri);
    GtkWidget* overlay =
        window_with(overlay_view, "Parlivo floor overlay", 1000, 180, "floor://app/index.html");
    gtk_widget_realize(overlay);
    g_signal_connect(main_window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    g_unix_signal_add(SIGTERM, quit, NULL);
    gtk_widget_show_all(main_window);
    gtk_main();
    gtk_widget_destroy(overlay);
    g_object_unref(context);
    g_free(sender_page);
    return 0;
}
