#include "app/console/output.h"

#include <io.h>

#include <algorithm>
#include <climits>

namespace qx17 {

// The C library's own low-level write: in its text mode it ends each line
// with CR LF, as the program's lines on Windows always ended.
bool WriteAll(int descriptor, std::string_view text)
{
    std::size_t written = 0;
    while (written < text.size()) {
        const auto chunk = static_cast<unsigned>(std::min<std::size_t>(text.size() - written, INT_MAX / 2));
        const int now = ::_write(descriptor, text.data() + written, chunk);
        if (now <= 0)
            return false;
        written += static_cast<std::size_t>(now);
    }
    return true;
}

} // namespace qx17
