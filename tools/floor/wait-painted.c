// Waits until a top-level window with the given title shows a drawn page, then exits 0; exits 1
// after the timeout. "Drawn" means the window's pixels hold more than a few distinct colours: an
// empty or single-coloured window has one or two, a page with text has hundreds.
//
//   wait-painted TITLE TIMEOUT_MS
//
// ./dev measure starts a program and this side by side. Once the window exists, its pixels are
// read straight from the X server, and only when the server reports that they changed (the
// Damage extension): a screenshot tool run every few milliseconds instead (a process start, an
// image file written and read again) cost enough processor to slow the very start-up it was
// timing (see docs/architecture.md, Where tests hook in).
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

enum { k_few_colours = 8, k_poll_ms = 5 };

static double now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

static int has_title(Display* display, Window window, Atom net_wm_name, Atom utf8,
                     const char* title) {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* value = NULL;
    int match = 0;
    if (XGetWindowProperty(display, window, net_wm_name, 0, 1024, False, utf8, &type, &format,
                           &count, &after, &value) == Success &&
        value) {
        match = type == utf8 && strlen(title) == count && memcmp(value, title, count) == 0;
        XFree(value);
    }
    return match;
}

// The first viewable window under `parent` (itself included) with the title, or None.
static Window find(Display* display, Window parent, Atom net_wm_name, Atom utf8,
                   const char* title) {
    XWindowAttributes attributes;
    if (has_title(display, parent, net_wm_name, utf8, title) &&
        XGetWindowAttributes(display, parent, &attributes) && attributes.map_state == IsViewable) {
        return parent;
    }
    Window root, up, *children = NULL;
    unsigned int count = 0;
    Window found = None;
    if (XQueryTree(display, parent, &root, &up, &children, &count)) {
        for (unsigned int i = 0; i < count && found == None; ++i) {
            found = find(display, children[i], net_wm_name, utf8, title);
        }
        if (children) {
            XFree(children);
        }
    }
    return found;
}

static int ignore_errors(Display* display, XErrorEvent* event) {
    (void)display;
    (void)event;
    return 0;
}

static int drawn(Display* display, Window window) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.width <= 0 ||
        attributes.height <= 0) {
        return 0;
    }
    XImage* image = XGetImage(display, window, 0, 0, (unsigned)attributes.width,
                              (unsigned)attributes.height, AllPlanes, ZPixmap);
    if (!image) {
        return 0;
    }
    unsigned long seen[k_few_colours + 1];
    int distinct = 0;
    const int packed = image->bits_per_pixel == 32;
    for (int y = 0; y < image->height && distinct <= k_few_colours; ++y) {
        const unsigned int* row =
            (const unsigned int*)(image->data + (long)y * image->bytes_per_line);
        for (int x = 0; x < image->width && distinct <= k_few_colours; ++x) {
            const unsigned long pixel = packed ? row[x] : XGetPixel(image, x, y);
            int known = 0;
            for (int i = 0; i < distinct && !known; ++i) {
                known = seen[i] == pixel;
            }
            if (!known) {
                seen[distinct++] = pixel;
            }
        }
    }
    XDestroyImage(image);
    return distinct > k_few_colours;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: wait-painted TITLE TIMEOUT_MS\n");
        return 2;
    }
    const char* title = argv[1];
    const double deadline = now_ms() + atof(argv[2]);
    Display* display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "wait-painted: cannot open the display\n");
        return 2;
    }
    // Windows come and go while the tree is walked.
    XSetErrorHandler(ignore_errors);
    const Atom net_wm_name = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    int damage_event = 0;
    int damage_error = 0;
    if (!XDamageQueryExtension(display, &damage_event, &damage_error)) {
        fprintf(stderr, "wait-painted: the X server has no Damage extension\n");
        return 2;
    }
    // Until the window exists, look for it every few milliseconds (a walk of the window tree).
    const struct timespec pause = {0, k_poll_ms * 1000000L};
    Window window = None;
    while (window == None && now_ms() < deadline) {
        window = find(display, DefaultRootWindow(display), net_wm_name, utf8, title);
        if (window == None) {
            nanosleep(&pause, NULL);
        }
    }
    if (window == None) {
        fprintf(stderr, "wait-painted: no window titled \"%s\" in time\n", title);
        return 1;
    }
    // Then read its pixels now, and again each time the server reports new drawing in it. The
    // damage is taken before each read, so drawing during a read is reported once more.
    const Damage damage = XDamageCreate(display, window, XDamageReportNonEmpty);
    XSync(display, False);
    for (int changed = 1;;) {
        if (changed) {
            XDamageSubtract(display, damage, None, None);
            if (drawn(display, window)) {
                return 0;
            }
        }
        const double left = deadline - now_ms();
        if (left <= 0) {
            break;
        }
        if (!XPending(display)) {
            struct pollfd connection = {ConnectionNumber(display), POLLIN, 0};
            poll(&connection, 1, (int)left);
        }
        changed = 0;
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            changed |= event.type == damage_event + XDamageNotify;
        }
    }
    fprintf(stderr, "wait-painted: no drawn window titled \"%s\" in time\n", title);
    return 1;
}
