// Qt, GLib and libxcb are not built with ThreadSanitizer: Qt's own threads
// (image and font work in a thread pool, the X connection's reader) and its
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
           "called_from_lib:libglib-2.0.so.0\n"
           "called_from_lib:libxcb.so.1\n";
}
