#include "window_shell/linux/x11_window_titles.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <memory>

namespace zorvi::window_shell::gtk {

namespace {

struct XFreeDeleter {
    void operator()(unsigned char* data) const {
        if (data != nullptr) {
            XFree(data);
        }
    }
};
using XData = std::unique_ptr<unsigned char, XFreeDeleter>;

// One property of a window, or nothing when the window has none of the expected type.
XData property(Display* display, ::Window window, Atom name, Atom type, unsigned long& count) {
    Atom actual_type = 0;
    int format = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    count = 0;
    if (XGetWindowProperty(display, window, name, 0, 1 << 16, False, type, &actual_type, &format, &count,
                           &after, &data) != Success ||
        actual_type != type) {
        XFree(data);
        count = 0;
        return nullptr;
    }
    return XData(data);
}

std::string window_title(Display* display, ::Window window) {
    unsigned long count = 0;
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    if (auto name = property(display, window, XInternAtom(display, "_NET_WM_NAME", False), utf8, count)) {
        return std::string(reinterpret_cast<const char*>(name.get()), count);
    }
    if (auto name = property(display, window, XA_WM_NAME, XA_STRING, count)) {
        return std::string(reinterpret_cast<const char*>(name.get()), count);
    }
    return {};
}

}  // namespace

Result<std::vector<std::string>> x11_window_titles() {
    GdkDisplay* gdk_display = gdk_display_get_default();
    if (gdk_display == nullptr || !GDK_IS_X11_DISPLAY(gdk_display)) {
        return fail("window titles need an X11 display");
    }
    Display* display = GDK_DISPLAY_XDISPLAY(gdk_display);
    gdk_x11_display_error_trap_push(gdk_display);  // windows may vanish while they are read
    unsigned long count = 0;
    auto clients = property(display, DefaultRootWindow(display),
                            XInternAtom(display, "_NET_CLIENT_LIST", False), XA_WINDOW, count);
    std::vector<std::string> titles;
    if (clients) {
        const auto* windows = reinterpret_cast<const ::Window*>(clients.get());
        for (unsigned long i = 0; i < count; ++i) {
            XWindowAttributes attributes{};
            if (XGetWindowAttributes(display, windows[i], &attributes) == 0 ||
                attributes.map_state != IsViewable) {
                continue;
            }
            if (std::string title = window_title(display, windows[i]); !title.empty()) {
                titles.push_back(std::move(title));
            }
        }
    }
    gdk_x11_display_error_trap_pop_ignored(gdk_display);
    if (!clients) {
        return fail("the window manager lists no windows");
    }
    return titles;
}

}  // namespace zorvi::window_shell::gtk
