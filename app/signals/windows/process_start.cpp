#include "app/signals/process_start.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <initializer_list>

namespace qx17 {

void PrepareProcess()
{
    // A program started without one of its standard handles (a service, a
    // detached process) gets the null device there, so that writes to it go
    // nowhere rather than failing in the C runtime. Windows has no SIGPIPE,
    // and its console events reach the program only through the handler that
    // CTerminationSignals installs.
    struct Stream {
        std::FILE* file;
        const wchar_t* mode;
    };
    for (const Stream& stream : {Stream{stdin, L"r"}, Stream{stdout, L"w"}, Stream{stderr, L"w"}}) {
        const int fd = _fileno(stream.file);
        if (fd >= 0 && _get_osfhandle(fd) >= 0)
            continue;
        std::FILE* reopened = nullptr;
        (void)_wfreopen_s(&reopened, L"NUL", stream.mode, stream.file);
    }
}

} // namespace qx17
