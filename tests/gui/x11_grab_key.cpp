// Holds Ctrl+Alt+KEY on the root window, as another program's global shortcut would, until it is
// ended. Prints "grabbed" once the server has granted the grab.  usage: x11-grab-key KEY
#include <X11/Xlib.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: x11-grab-key KEY\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "x11-grab-key: cannot open display\n");
        return 1;
    }
    const KeyCode code = XKeysymToKeycode(display, XStringToKeysym(argv[1]));
    if (code == 0) {
        std::fprintf(stderr, "x11-grab-key: unknown key %s\n", argv[1]);
        return 2;
    }
    XGrabKey(display, code, ControlMask | Mod1Mask, DefaultRootWindow(display), False,
             GrabModeAsync, GrabModeAsync);
    XSync(display, False);
    std::printf("grabbed\n");
    std::fflush(stdout);
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
    }
}
