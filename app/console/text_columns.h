// How much of a terminal's line a text takes, for the lines that must fit it
// (the bar, the board of units): a character of a name may be wide (two
// columns), a combining mark none, and a byte count says neither.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qx17 {

// The columns that `text` takes on a terminal. `text` is UTF-8 as
// ShownSafely gives it: no control characters, no invalid sequences.
std::size_t Columns(std::string_view text);

// `text` in at most `columns` columns: as it is where it fits, else cut at a
// character's boundary and ended with "…", so that a cut name is seen as one.
std::string CutToColumns(std::string_view text, std::size_t columns);

// `text` cut to `columns` as above, then filled with spaces to take exactly that many.
std::string FitToColumns(std::string_view text, std::size_t columns);

} // namespace qx17
