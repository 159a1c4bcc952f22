/*
 * Stamps records with the time and with an ID for the run: the time is worked out afresh on each
 * call, the ID once.
 */
#include "app/support/run_stamp.h"

#include <chrono>
#include <cstdio>
#include <random>

namespace qx17 {

std::string UtcNow()
{
    // Worked out with the calendar of <chrono> rather than gmtime, whose one
    // static result several units' threads would share.
    using namespace std::chrono;
    // Cut to whole milliseconds first, so that the subseconds below count 0 to 999 and fit %03d.
    const auto now = floor<milliseconds>(system_clock::now());
    const auto day = floor<days>(now);
    const year_month_day date{day};
    const hh_mm_ss time{now - day};
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()), static_cast<int>(time.subseconds().count()));
    return text;
}

const std::string& RunId()
{
    // The first call draws the ID, once even if several threads arrive together. Four draws of
    // eight digits, leading zeros kept, make up the 32.
    static const std::string id = [] {
        std::random_device source;
        std::string text;
        char part[16];
        for (int i = 0; i < 4; ++i) {
            std::snprintf(part, sizeof part, "%08x", static_cast<unsigned>(source()));
            text += part;
        }
        return text;
    }();
    return id;
}

} // namespace qx17
