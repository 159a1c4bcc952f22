// Qt, GLib, libxcb, Xlib and libdbus are not built with ThreadSanitizer: Qt's own
// threads (image and font work in a thread pool, the X connection's reader,
// the D-Bus connection of the accessibility bridge when it is on) and its
// futex-based locks are invisible to it, so the allocations, frees, copies,
// event-fd writes and lock orders that these libraries take for themselves look
// like races or deadlocks. Only the operations that those libraries call
// themselves are ignored; every access made by the project's own code is still
// checked.
extern "C" const char* __tsan_default_suppressions();

extern "C" const char* __tsan_default_suppressions()
{
    return "called_from_lib:libQt6Core.so.6\n"
           "called_from_lib:libQt6Gui.so.6\n"
           "called_from_lib:libQt6Widgets.so.6\n"
           "called_from_lib:libQt6XcbQpa.so.6\n"
           "called_from_lib:libQt6DBus.so.6\n"
           "called_from_lib:libdbus-1.so.3\n"
           "called_from_lib:libglib-2.0.so.0\n"
           "called_from_lib:libxcb.so.1\n"
           // Xlib's XCloseDisplay takes the display lock and frees the
           // display with it still held.
           "mutex:libX11.so.6\n";
}
