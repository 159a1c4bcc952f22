#include "app/console/command_line.h"

#include "hid/selected_platform.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <set>
#include <string_view>
#include <utility>

namespace qx17 {

namespace {

// A whole word of decimal digits up to `max`.
std::optional<std::uint32_t> ParseSeconds(std::string_view text, std::uint32_t max)
{
    // 64 bits wide, so that 4294967296 is read whole and refused by `max` instead of wrapping to 0
    // in the narrower result. A number too long even for 64 bits comes back as an error.
    std::uint64_t value = 0;
    const char* const end = text.data() + text.size();
    const auto [ptr, error] = std::from_chars(text.data(), end, value);
    // from_chars stops at the first character that is no digit, so "30s" leaves ptr before the end
    // and is refused. It skips no blanks and takes no sign for an unsigned type, so " 5", "+5" and
    // "-5" fail too.
    if (text.empty() || error != std::errc{} || ptr != end || value > max)
        return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

// Only printable ASCII of an argument goes back into a message, so that a
// terminal can't take any of it for a control sequence.
std::string Shown(std::string_view word)
{
    std::string out;
    for (const char c : word.substr(0, 60))
        out += (c >= 0x20 && c < 0x7F) ? c : '?';
    if (word.size() > 60)
        out += "...";
    return out;
}

} // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& args)
{
    CommandLine line;
    line.dialogArgs.emplace_back(args.empty() ? "qx17-updater-cli" : args[0]);
    std::set<std::string, std::less<>> seen;
    const auto fail = [&line](std::string message) {
        if (line.error.empty())
            line.error = std::move(message);
    };

    // The option that took no value just before, for a stray word that was
    // meant as its value ("--wait 1").
    std::string_view previous;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        const std::string_view before = std::exchange(previous, std::string_view());
        if (arg == "-debug") {
            // Taken where the windows take it, as the first argument; the
            // dialog looks at it there itself. Anywhere else it would be a
            // switch that silently does nothing in the window.
            if (i == 1)
                line.dialogArgs.emplace_back(arg);
            else
                fail("'-debug' is taken only as the first argument: qx17-updater-cli -debug ...");
            continue;
        }
        if (arg == "-h" || arg == "-?") {
            line.help = true;
            continue;
        }
        if (!arg.starts_with("--")) {
            // A word nobody asked for is a mistake, never something to guess
            // at: an update must not start on a command line that was
            // meant to ask for something else.
            if (arg.starts_with("-") && arg.size() > 1)
                fail("unknown option '" + Shown(arg) + "'");
            else if (before == "--wait")
                fail("--wait takes its time attached: write --wait=" + Shown(arg));
            else
                fail("unexpected argument '" + Shown(arg) + "'");
            continue;
        }
        const std::size_t equals = arg.find('=');
        const std::string_view name = arg.substr(0, equals);
        const std::optional<std::string_view> attached =
            equals == std::string_view::npos ? std::nullopt : std::optional(arg.substr(equals + 1));
        if (!seen.insert(std::string(name)).second) {
            fail("option '" + Shown(name) + "' is given more than once");
            continue;
        }
        const auto flag = [&](bool& field) {
            if (attached)
                fail("option '" + Shown(name) + "' takes no value");
            field = true;
        };
        // The value of an option that takes one: attached, or the next word.
        const auto value = [&]() -> std::optional<std::string> {
            if (attached)
                return std::string(*attached);
            // "--device --json" lacks the device rather than naming "--json".
            if (i + 1 < args.size() && !args[i + 1].starts_with("--"))
                return args[++i];
            fail("option '" + Shown(name) + "' needs a value");
            return std::nullopt;
        };

        if (name == "--yes") {
            flag(line.yes);
        } else if (name == "--connect-only") {
            flag(line.connectOnly);
        } else if (name == "--help") {
            flag(line.help);
        } else if (name == "--version") {
            flag(line.version);
        } else if (name == "--list") {
            flag(line.list);
        } else if (name == "--versions") {
            flag(line.versions);
        } else if (name == "--json") {
            flag(line.json);
        } else if (name == "--station") {
            flag(line.station);
        } else if (name == "--all") {
            flag(line.all);
        } else if (name == "--parallel") {
            flag(line.parallel);
        } else if (name == "--max-units") {
            if (auto count = value()) {
                line.maxUnits = ParseSeconds(*count, kMaxUnitsLimit);
                if (!line.maxUnits || *line.maxUnits == 0)
                    fail("--max-units " + Shown(*count) + ": the number of units at once must be from 1 to " +
                         std::to_string(kMaxUnitsLimit));
            }
        } else if (name == "--quiet") {
            flag(line.quiet);
        } else if (name == "--info") {
            flag(line.info);
        } else if (name == "--skip-current") {
            flag(line.skipCurrent);
        } else if (name == "--wait") {
            // The limit is optional, so it is only ever attached: "--wait 30"
            // would leave it unclear whether 30 is the limit.
            line.wait = true;
            if (!attached)
                previous = name;
            if (attached) {
                line.waitSeconds = ParseSeconds(*attached, kMaxWaitSeconds);
                if (!line.waitSeconds)
                    fail("--wait=" + Shown(*attached) + ": the time to wait must be whole seconds from 0 to " +
                         std::to_string(kMaxWaitSeconds));
            }
        } else if (name == "--device") {
            if (auto path = value()) {
                if (path->empty())
                    fail("option '--device' needs a device node, a USB port path or serial:NUMBER");
                // "serial:" alone names no serial number; taken as it is, it
                // would match nothing and read as a missing controller.
                else if (*path == kSerialSelectionPrefix)
                    fail("--device serial: needs a serial number after it (serial:A7B2, or serial:A7* for "
                         "those that start with A7)");
                line.device = std::move(*path);
            }
        } else if (name == "--record") {
            if (auto path = value()) {
                if (path->empty())
                    fail("option '--record' needs a file name");
                line.recordPath = std::move(*path);
            }
        } else if (name == "--log") {
            if (auto path = value()) {
                if (path->empty())
                    fail("option '--log' needs a file name");
                line.logPath = std::move(*path);
            }
        } else if (name == "--trace") {
            if (auto path = value()) {
                if (path->empty())
                    fail("option '--trace' needs a file name");
                line.tracePath = std::move(*path);
            }
        } else {
            fail("unknown option '" + Shown(arg) + "'");
        }
    }

    if (line.error.empty() && !line.help && !line.version) {
        // --info is told what it was given with: a person who typed several
        // options looks for the one that does not fit.
        const std::pair<bool, const char*> besideInfo[] = {
            {line.list, "--list"},           {line.versions, "--versions"},
            {line.station, "--station"},
            {line.wait, "--wait"},           {line.connectOnly, "--connect-only"},
            {line.device.has_value(), "--device"}, {line.yes, "--yes"},
            {line.skipCurrent, "--skip-current"}, {line.recordPath.has_value(), "--record"},
            {line.logPath.has_value(), "--log"},  {line.all, "--all"},
            {line.parallel, "--parallel"},   {line.maxUnits.has_value(), "--max-units"},
            {line.tracePath.has_value(), "--trace"}};
        const auto* const other = std::ranges::find_if(besideInfo, [](const auto& given) { return given.first; });
        if (line.info && other != std::end(besideInfo))
            fail(std::string("--info goes with nothing but --json, not with ") + other->second);
        else if (line.versions && !line.list)
            fail("--versions goes with --list");
        else if (line.skipCurrent && (line.list || line.connectOnly))
            fail("--skip-current goes with neither --list nor --connect-only");
        else if (line.list && (line.station || line.wait || line.connectOnly))
            fail("--list goes with neither --station, --wait nor --connect-only");
        else if (line.station && line.connectOnly)
            fail("--station and --connect-only exclude each other");
        else if (line.recordPath && (line.list || line.connectOnly))
            fail("--record goes with an update, not with --list or --connect-only");
        else if (line.all && (line.station || line.list || line.wait || line.connectOnly))
            fail("--all goes with neither --station, --list, --wait nor --connect-only "
                 "(--station --parallel updates units side by side as they arrive)");
        else if (line.all && !line.yes)
            fail("--all erases every controller present: it needs --yes");
        else if (line.parallel && !line.station)
            fail("--parallel goes with --station");
        else if (line.maxUnits && !line.all && !line.parallel)
            fail("--max-units goes with --all or --station --parallel");
        else if (line.tracePath && (line.tracePath == line.logPath || line.tracePath == line.recordPath))
            fail("--trace names the file that --log or --record writes; give it a file of its own");
    }
    return line;
}

} // namespace qx17
