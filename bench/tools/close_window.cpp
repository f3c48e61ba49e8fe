// Asks the top-level window with the given title to close, as a window
// manager's close button does (a WM_DELETE_WINDOW client message).
// Usage: close_window TITLE   (exit status 1 when no such window)
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "close_request.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    Display* d = XOpenDisplay(nullptr);
    if (!d) return 2;
    Window root = DefaultRootWindow(d), parent, *kids = nullptr;
    unsigned n = 0;
    Window found = 0;
    if (XQueryTree(d, root, &root, &parent, &kids, &n)) {
        for (unsigned i = 0; i < n && !found; ++i) {
            char* name = nullptr;
            if (XFetchName(d, kids[i], &name) && name) {
                if (std::strcmp(name, argv[1]) == 0) found = kids[i];
                XFree(name);
            }
        }
        if (kids) XFree(kids);
    }
    if (found) {
        SendCloseRequest(d, found);
    }
    XCloseDisplay(d);
    return found ? 0 : 1;
}
