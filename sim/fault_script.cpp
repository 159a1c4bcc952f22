/*
 * Turns the text of a fault script into a FaultScript, or into one error naming a line, and then
 * derives each controller's own script from it. ParseFaultScript cuts the text into lines and
 * SplitWords cuts each line into words. A fresh CLineParser for each line that has words writes
 * into the one shared script, while SeenLines carries what must be remembered from line to line.
 * Rules that depend on several statements are checked after the last line, because statements may
 * come in many orders. ForUnit and SerialNumber then work on the finished script.
 */
#include "sim/fault_script.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <optional>
#include <utility>

#include "descriptor/descriptor.h"
#include "descriptor/string_util.h"
#include "sim/sim_interface.h"

namespace qx17 {

namespace {

// Pairs a selector's keyword with its kind; ParseSelector looks here after cutting off a "#<n>"
// suffix.
struct KindName {
    std::string_view name;
    SimExchangeKind kind;
};
constexpr std::array<KindName, 6> kKindNames{{
    {"start", SimExchangeKind::Start},
    {"version", SimExchangeKind::Version},
    {"erase", SimExchangeKind::Erase},
    {"data", SimExchangeKind::Data},
    {"end", SimExchangeKind::End},
    {"any", SimExchangeKind::Any},
}};

// Pairs an action's keyword with its value. Whatever follows the keyword, such as the time of
// "late", is read by ParseRule, not from this table.
struct ActionName {
    std::string_view name;
    FaultAction action;
};
constexpr std::array<ActionName, 7> kActionNames{{
    {"refuse", FaultAction::Refuse},
    {"silent", FaultAction::Silent},
    {"garbage", FaultAction::Garbage},
    {"short", FaultAction::Short},
    {"late", FaultAction::Late},
    {"stall", FaultAction::Stall},
    {"vanish", FaultAction::Vanish},
}};
// Shown when an action is missing or unknown, so it has to be kept in step with kActionNames by
// hand.
constexpr const char* kActionList = "(refuse, silent, garbage, short, late, stall or vanish)";

// The longest reply that "short" may ask for: one byte less than a whole report.
constexpr std::uint32_t kMaxShortReplyBytes = 32;
// Limit handed to QuoteForMessage, so that one long word cannot swell an error message.
constexpr std::size_t kMaxQuotedLength = 40;

// '\r' counts as a blank so that a script with CRLF line ends parses the same: lines are cut at
// '\n' alone, which leaves the '\r' at the end of each.
bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r';
}

// Script text goes into messages through this function, never as it stands, because a script may
// hold arbitrary bytes.
std::string Quote(std::string_view word)
{
    return QuoteForMessage(word, kMaxQuotedLength);
}

// A whole word of decimal digits, at most `max`.
std::optional<std::uint32_t> ParseNumber(std::string_view word, std::uint32_t max)
{
    if (word.empty()) {
        return std::nullopt;
    }
    // Wider than the result on purpose: 4294967296 still fits here and is then refused by the
    // comparison with `max`, where 32 bits could not hold it.
    std::uint64_t value = 0;
    const char* const end = word.data() + word.size();
    const auto [ptr, ec] = std::from_chars(word.data(), end, value);
    // Three refusals: no digits or more than 64 bits (`ec`), something left after the digits as in
    // "12ms" (`ptr`), and a value out of range. A sign is refused too, since from_chars takes none
    // for an unsigned type.
    if (ec != std::errc() || ptr != end || value > max) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

// Tells whether a word is meant as a number, whatever its size. ParseRule needs that apart from
// ParseNumber, which gives the same empty result for "x2" and for a number that is too large.
bool IsDigits(std::string_view word)
{
    if (word.empty()) {
        return false;
    }
    for (const char c : word) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

// The words are views into `line`, so the script's text must outlive them. No word is empty, and a
// blank or comment line gives an empty list.
std::vector<std::string_view> SplitWords(std::string_view line)
{
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && IsBlank(line[i])) {
            ++i;
        }
        // Tested only where a word would start; a '#' further in, as in data#4096, is taken along
        // by the loop at the end.
        if (i == line.size() || line[i] == '#') {
            break; // the rest is a comment
        }
        const std::size_t start = i;
        if (line[i] == '"') {
            // A quoted text (a serial number) holds blanks and '#' as they are.
            for (++i; i < line.size() && line[i] != '"'; ++i) {
                // Skips the character after a backslash, so that \" does not end the text. The
                // escapes stay in the word undecoded; ReadQuoted reads them later.
                if (line[i] == '\\' && i + 1 < line.size()) {
                    ++i;
                }
            }
            // Steps over the closing quote. Without one the word has run to the end of the line,
            // and ReadQuoted reports that.
            if (i < line.size()) {
                ++i;
            }
        }
        // Takes the rest of an ordinary word, and also anything glued to a closing quote: "A"b
        // stays one word, which ReadQuoted can then refuse.
        while (i < line.size() && !IsBlank(line[i])) {
            ++i;
        }
        words.push_back(line.substr(start, i - start));
    }
    return words;
}

// Parses the words of one line. Each statement's method returns an error text or an empty string.
// A method may have changed the script before it fails, which does no harm because
// ParseFaultScript then discards the whole script.
class CLineParser {
public:
    // The line of each statement that may be given once; 0 until it is.
    struct SeenLines {
        // Line numbers start at 1, so 0 can stand for "not given yet" here and in the fields
        // below.
        std::size_t delay = 0;
        std::size_t variant = 0;
        std::size_t arrive = 0;
        std::size_t units = 0;
        std::size_t leave = 0;
        std::size_t next = 0;
        std::size_t transfer = 0;
        std::uint32_t unit = 0; // the unit whose section the line is in
        std::uint32_t highestUnit = 0;
        // Kept for the error message, since the check against 'units' runs only after the last
        // line.
        std::size_t highestUnitLine = 0;
        std::string highestUnitWord; // the statement that names it
        // The first statement that a replay leaves no room for, and its word.
        std::size_t notWithReplay = 0;
        std::string notWithReplayWord;
    };

    // `script` and `seen` are held by reference and outlive the parser, which exists for one line;
    // `words` must not be empty, because Parse reads the first one unchecked.
    CLineParser(FaultScript& script, std::size_t lineNumber, std::vector<std::string_view> words, SeenLines& seen)
        : m_script(script), m_nLine(lineNumber), m_words(std::move(words)), m_seen(seen)
    {
    }

    // Returns the error text without the line prefix; empty on success.
    std::string Parse()
    {
        const std::string_view head = m_words[0];
        // Noted even before any "replay" has been seen, because "replay" may come later in the
        // script. ParseFaultScript compares the two at the end.
        if (head != "replay" && head != "save" && m_seen.notWithReplay == 0) {
            m_seen.notWithReplay = m_nLine;
            m_seen.notWithReplayWord = std::string(head);
        }
        if (head == "replay") {
            return ParseReplay();
        }
        if (head == "delay") {
            return ParseDelay();
        }
        if (head == "variant") {
            return ParseVariant();
        }
        if (head == "arrive") {
            return ParseOnce(m_seen.arrive, "arrive", "a time in milliseconds", 0, kMaxScriptMilliseconds,
                             m_script.arriveMs);
        }
        if (head == "units") {
            // Removes "together" so that ParseOnce sees the plain two-word form. Any other third
            // word stays and is refused there.
            if (m_words.size() == 3 && m_words[2] == "together") {
                m_script.together = true;
                m_words.pop_back();
            }
            return ParseOnce(m_seen.units, "units", "a number of controllers", 1, kMaxScriptUnits, m_script.units);
        }
        if (head == "leave") {
            // "leave 0" is valid, so `leaveMs` alone cannot tell a controller that leaves at once
            // from one that stays; this flag does.
            m_script.leaves = true;
            return ParseOnce(m_seen.leave, "leave", "a time in milliseconds", 0, kMaxScriptMilliseconds,
                             m_script.leaveMs);
        }
        if (head == "next") {
            return ParseOnce(m_seen.next, "next", "a time in milliseconds", 0, kMaxScriptMilliseconds,
                             m_script.nextMs);
        }
        if (head == "transfer") {
            return ParseOnce(m_seen.transfer, "transfer", "a time in milliseconds", 0, kMaxTransferMs,
                             m_script.transferMs);
        }
        if (head == "unit") {
            return ParseUnit();
        }
        if (head == "serial") {
            return ParseSerial();
        }
        if (head == "save") {
            return ParseSave();
        }
        if (head == "current") {
            if (m_words.size() > 1)
                return "unexpected " + Quote(m_words[1]) + " after 'current'";
            // Holds 0 above the first "unit" statement, which ForUnit reads as every controller.
            m_script.currentUnits.push_back(m_seen.unit);
            return {};
        }
        // Whatever is no keyword above must be a selector; ParseSelector reports an unknown word.
        return ParseRule();
    }

private:
    // The value is stored only once the whole line has passed, and the line number with it, so
    // that a second "delay" can point back to the first.
    std::string ParseDelay()
    {
        if (m_seen.delay != 0) {
            return "'delay' is given twice (first on line " + std::to_string(m_seen.delay) + ")";
        }
        if (m_words.size() < 2) {
            return "'delay' needs a time in milliseconds";
        }
        const auto ms = ParseNumber(m_words[1], kMaxScriptMilliseconds);
        if (!ms) {
            return "delay " + Quote(m_words[1]) + " is not a number of milliseconds from 0 to " +
                   std::to_string(kMaxScriptMilliseconds);
        }
        if (m_words.size() > 2) {
            return "unexpected " + Quote(m_words[2]) + " after the delay";
        }
        m_script.exchangeDelayMs = *ms;
        m_seen.delay = m_nLine;
        return {};
    }

    std::string ParseVariant()
    {
        if (m_seen.variant != 0) {
            return "'variant' is given twice (first on line " + std::to_string(m_seen.variant) + ")";
        }
        // "0 or 1", or "0 to 2" once there are three.
        const std::string choices = kVariantCount == 2 ? "0 or 1" : "0 to " + std::to_string(kVariantCount - 1);
        if (m_words.size() < 2) {
            return "'variant' needs " + choices;
        }
        const auto variant = ParseNumber(m_words[1], static_cast<std::uint32_t>(kVariantCount - 1));
        // Comparing the text as well refuses leading zeros: "01" parses as 1, but "1" is not "01".
        // Other numbers in a script may have them.
        if (!variant || std::to_string(*variant) != m_words[1]) {
            return "variant " + Quote(m_words[1]) + " is not " + choices;
        }
        if (m_words.size() > 2) {
            return "unexpected " + Quote(m_words[2]) + " after the variant";
        }
        m_script.variant = static_cast<int>(*variant);
        m_seen.variant = m_nLine;
        return {};
    }

    // A statement of one number from `min` to `max`, given at most once.
    std::string ParseOnce(std::size_t& seenLine, std::string_view name, std::string_view what, std::uint32_t min,
                          std::uint32_t max, std::uint32_t& value)
    {
        std::string quoted = "'";
        quoted.append(name).append("'");
        if (seenLine != 0) {
            return quoted + " is given twice (first on line " + std::to_string(seenLine) + ")";
        }
        if (m_words.size() < 2) {
            return quoted + " needs " + std::string(what);
        }
        const auto number = ParseNumber(m_words[1], max);
        // ParseNumber checks the upper bound alone. For "units 0" it returns 0, which is below the
        // minimum of 1 and is refused here.
        if (!number || *number < min) {
            return std::string(name) + " " + Quote(m_words[1]) + " is not " + std::string(what) + " from " +
                   std::to_string(min) + " to " + std::to_string(max);
        }
        if (m_words.size() > 2) {
            return "unexpected " + Quote(m_words[2]) + " after " + quoted;
        }
        value = *number;
        seenLine = m_nLine;
        return {};
    }

    std::string ParseSave()
    {
        // The path doubles as the "already given" mark; this works because SplitWords yields no
        // empty word.
        if (!m_script.savePath.empty()) {
            return "'save' is given twice";
        }
        if (m_words.size() != 2) {
            return "'save' needs one file name (without spaces)";
        }
        m_script.savePath = std::string(m_words[1]);
        return {};
    }

    // After the file name, "fast" and "unit <k>" may come in either order, each at most once: a
    // repeated option fails its own test and ends in the "unexpected" message.
    std::string ParseReplay()
    {
        if (m_script.replayLine != 0) {
            return "'replay' is given twice (first on line " + std::to_string(m_script.replayLine) + ")";
        }
        if (m_words.size() < 2) {
            return "'replay' needs the name of a trace file (without spaces)";
        }
        m_script.replayPath = std::string(m_words[1]);
        m_script.replayLine = m_nLine;
        for (std::size_t next = 2; next < m_words.size(); ++next) {
            if (m_words[next] == "fast" && !m_script.replayFast) {
                m_script.replayFast = true;
                continue;
            }
            if (m_words[next] == "unit" && m_script.replayUnit == 0) {
                const auto unit = next + 1 < m_words.size() ? ParseNumber(m_words[next + 1], kMaxScriptUnits)
                                                            : std::nullopt;
                // 0 is refused because `replayUnit` uses it for all units of the trace.
                if (!unit || *unit == 0) {
                    return "'replay ... unit' needs the number of a unit of the trace, from 1";
                }
                m_script.replayUnit = *unit;
                // Steps over the number; the loop's own increment steps over the word "unit".
                ++next;
                continue;
            }
            return "unexpected " + Quote(m_words[next]) + " after the trace's name (fast, or unit <k>)";
        }
        return {};
    }

    // The number in the statement picks the controller; the current "unit" section plays no part
    // and is not changed.
    std::string ParseSerial()
    {
        if (m_words.size() < 3) {
            return "'serial' needs the number of a controller and its serial number in quotes";
        }
        const auto number = ParseNumber(m_words[1], kMaxScriptUnits);
        if (!number || *number == 0) {
            return "serial " + Quote(m_words[1]) + " is not the number of a controller from 1 to " +
                   std::to_string(kMaxScriptUnits);
        }
        if (m_words.size() > 3) {
            return "unexpected " + Quote(m_words[3]) + " after the serial number";
        }
        std::string serial;
        if (std::string error = ReadQuoted(m_words[2], serial); !error.empty()) {
            return error;
        }
        // emplace does not replace an existing entry, so a second serial number for the same
        // controller is detected here.
        if (!m_script.serials.emplace(*number, std::move(serial)).second) {
            return "controller " + std::to_string(*number) + "'s serial number is given twice";
        }
        NoteUnit(*number);
        return {};
    }

    // `word` from its opening quote to its closing one, the escapes read.
    static std::string ReadQuoted(std::string_view word, std::string& text)
    {
        // The size test also catches a lone quote character, which could not hold both an opening
        // and a closing quote.
        if (word.size() < 2 || word.front() != '"') {
            return "a serial number goes in quotes: \"...\", not " + Quote(word);
        }
        std::size_t i = 1;
        for (; i < word.size() && word[i] != '"'; ++i) {
            if (word[i] != '\\') {
                text += word[i];
                continue;
            }
            // substr stops at the end of the word, so an escape cut short there gives a shorter
            // view, which the tests below can still examine.
            const std::string_view escape = word.substr(i, 4);
            if (escape.starts_with("\\\\") || escape.starts_with("\\\"")) {
                text += escape[1];
                // Together with the loop's increment this passes the two characters of the escape.
                ++i;
            } else if (const auto byte = HexByte(escape); byte) {
                text += static_cast<char>(*byte);
                // Together with the loop's increment this passes four characters: \x41 adds the
                // single byte 0x41.
                i += 3;
            } else {
                return "unknown escape " + Quote(escape.substr(0, 2)) +
                       " in a serial number (\\xNN for a byte, \\\\ for a backslash, \\\" for a quote)";
            }
        }
        // Counts bytes after decoding, so \x41 counts as one and not as four.
        if (text.size() > kMaxScriptSerialBytes) {
            return "a serial number is at most " + std::to_string(kMaxScriptSerialBytes) + " bytes";
        }
        // The loop stops either at an unescaped quote or at the end of the word; the latter means
        // that no closing quote was found.
        if (i >= word.size()) {
            return "the serial number " + Quote(word) + " has no closing quote";
        }
        if (i + 1 != word.size()) {
            return "unexpected " + Quote(word.substr(i + 1)) + " after the serial number's closing quote";
        }
        return {};
    }

    // "\xNN" at the start of `text`: the byte NN.
    static std::optional<unsigned> HexByte(std::string_view text)
    {
        // The caller has already seen the backslash at text[0], so only the length and the 'x' are
        // tested.
        if (text.size() < 4 || text[1] != 'x') {
            return std::nullopt;
        }
        unsigned value = 0;
        const auto [ptr, ec] = std::from_chars(text.data() + 2, text.data() + 4, value, 16);
        // Both digits must be consumed: for \x4g the conversion stops after the 4 and the escape
        // is refused.
        if (ec != std::errc() || ptr != text.data() + 4) {
            return std::nullopt;
        }
        return value;
    }

    // A statement names the `number`-th controller: it must be one of `units`.
    void NoteUnit(std::uint32_t number)
    {
        if (number > m_seen.highestUnit) {
            m_seen.highestUnit = number;
            m_seen.highestUnitLine = m_nLine;
            m_seen.highestUnitWord = std::string(m_words[0]);
        }
    }

    std::string ParseUnit()
    {
        if (m_words.size() < 2) {
            return "'unit' needs the number of a controller, from 1";
        }
        const auto number = ParseNumber(m_words[1], kMaxScriptUnits);
        if (!number || *number == 0) {
            return "unit " + Quote(m_words[1]) + " is not the number of a controller from 1 to " +
                   std::to_string(kMaxScriptUnits);
        }
        if (m_words.size() > 2) {
            return "unexpected " + Quote(m_words[2]) + " after the unit";
        }
        // Stays in force for the rules and "current" statements on later lines, until the next
        // "unit".
        m_seen.unit = *number;
        NoteUnit(*number);
        return {};
    }

    // Reads selector, action, the action's own argument and the count, in that order; `next` is
    // the index of the first word not yet used.
    std::string ParseRule()
    {
        FaultRule rule;
        rule.line = m_nLine;
        rule.unit = m_seen.unit;
        if (auto error = ParseSelector(m_words[0], rule); !error.empty()) {
            return error;
        }
        std::size_t next = 1;
        if (next == m_words.size()) {
            return "missing action after " + Quote(m_words[0]) + " " + kActionList;
        }
        const std::string_view actionWord = m_words[next++];
        bool known = false;
        for (const auto& [name, action] : kActionNames) {
            if (actionWord == name) {
                rule.action = action;
                known = true;
            }
        }
        if (!known) {
            return "unknown action " + Quote(actionWord) + " " + kActionList;
        }
        if (rule.action == FaultAction::Late) {
            if (next == m_words.size()) {
                return "'late' needs a time in milliseconds";
            }
            const auto ms = ParseNumber(m_words[next], kMaxScriptMilliseconds);
            if (!ms) {
                return "late " + Quote(m_words[next]) + " is not a number of milliseconds from 0 to " +
                       std::to_string(kMaxScriptMilliseconds);
            }
            rule.argument = *ms;
            ++next;
        } else if (rule.action == FaultAction::Short) {
            // Set first, because the length may be left out. "short x2" keeps this default and
            // leaves "x2" for the count, while "short 5 x2" takes 5 bytes.
            rule.argument = kDefaultShortReplyBytes;
            // A word of digits is taken as a length even when it is out of range, so "short 99"
            // gets the message about lengths instead of one about counts.
            if (next < m_words.size() && IsDigits(m_words[next])) {
                const auto bytes = ParseNumber(m_words[next], kMaxShortReplyBytes);
                if (!bytes || *bytes == 0) {
                    return "short " + Quote(m_words[next]) + " is not a reply length from 1 to " +
                           std::to_string(kMaxShortReplyBytes) + " bytes";
                }
                rule.argument = *bytes;
                ++next;
            }
        }
        if (next < m_words.size()) {
            if (auto error = ParseCount(m_words[next], rule); !error.empty()) {
                return error;
            }
            ++next;
        }
        if (next < m_words.size()) {
            return "unexpected " + Quote(m_words[next]) + " after the count";
        }
        // Order matters: when several rules select one exchange, the first in the script wins.
        m_script.rules.push_back(rule);
        return {};
    }

    // Fills in the rule's kind and, after a '#', its first exchange; without one `first` keeps its
    // default of 1.
    static std::string ParseSelector(std::string_view word, FaultRule& rule)
    {
        const std::size_t hash = word.find('#');
        // Without a '#', `hash` is npos and the name is the whole word.
        const std::string_view name = word.substr(0, hash);
        bool known = false;
        for (const auto& [kindName, kind] : kKindNames) {
            if (name == kindName) {
                rule.kind = kind;
                known = true;
            }
        }
        if (!known) {
            return "unknown statement " + Quote(word) +
                   " (delay, variant, arrive, units, leave, next, unit, save, transfer, replay, or a selector: start, "
                   "version, erase, data, end or any)";
        }
        if (hash == std::string_view::npos) {
            return {};
        }
        // "data#" leaves an empty word here, which ParseNumber refuses.
        const auto n = ParseNumber(word.substr(hash + 1), std::numeric_limits<std::uint32_t>::max());
        if (!n) {
            return Quote(word) + ": expected an exchange number after '#'";
        }
        if (*n == 0) {
            return Quote(word) + ": exchanges are counted from 1";
        }
        rule.first = *n;
        return {};
    }

    // Reached only when a word is left after the action and its argument; otherwise the rule keeps
    // its default count of 1.
    static std::string ParseCount(std::string_view word, FaultRule& rule)
    {
        if (word == "always") {
            rule.always = true;
            return {};
        }
        if (word.empty() || word[0] != 'x') {
            return "unexpected " + Quote(word) + " (a count is x<number> or always)";
        }
        const auto n = ParseNumber(word.substr(1), std::numeric_limits<std::uint32_t>::max());
        if (!n || *n == 0) {
            return "count " + Quote(word) + " is not x1 or more";
        }
        // With `first` 4097 and "x2", FaultRule::Selects accepts 4097 and 4098; for 4099 the
        // distance is 2, which is no longer below the count.
        rule.count = *n;
        return {};
    }

    FaultScript& m_script;
    std::size_t m_nLine;
    // Views into the text given to ParseFaultScript; what goes into the script is copied to a
    // std::string.
    std::vector<std::string_view> m_words;
    SeenLines& m_seen;
};

} // namespace

// Words of the script, and settings, go back into error messages, so anything a
// terminal could take for a control sequence (or a line break) is shown
// escaped, and long text is cut.
FaultScriptParse ParseFaultScript(std::string_view text)
{
    FaultScriptParse result;
    // Lives across all lines, unlike the parser, so that repeats and the current "unit" section
    // are known on later lines.
    CLineParser::SeenLines seen;
    std::size_t lineNumber = 0;
    std::size_t pos = 0;
    // The end position itself is allowed, so an empty text or one that ends in a newline makes a
    // last pass over an empty line.
    while (pos <= text.size()) {
        const std::size_t newline = text.find('\n', pos);
        const std::size_t end = newline == std::string_view::npos ? text.size() : newline;
        // Counts blank and comment lines too, so that messages match what an editor shows.
        ++lineNumber;
        auto words = SplitWords(text.substr(pos, end - pos));
        if (!words.empty()) {
            CLineParser parser(result.script, lineNumber, std::move(words), seen);
            if (std::string error = parser.Parse(); !error.empty()) {
                // Drops what earlier lines have set, so a refused script leaves nothing half
                // filled in; parsing stops at the first error.
                result.script = {};
                result.errorLine = lineNumber;
                result.error = "line " + std::to_string(lineNumber) + ": " + error;
                return result;
            }
        }
        if (newline == std::string_view::npos) {
            break;
        }
        pos = newline + 1;
    }
    // Checked only now because "units" may stand below the statements that name a controller.
    // Without "units" the limit is its default of 1, so "unit 2" alone is refused.
    if (seen.highestUnit > result.script.units) {
        // Copied before the script is reset, since the message still needs the value.
        const std::uint32_t units = result.script.units;
        result.script = {};
        result.errorLine = seen.highestUnitLine;
        result.error = "line " + std::to_string(seen.highestUnitLine) + ": '" + seen.highestUnitWord + " " +
                       std::to_string(seen.highestUnit) + "' names a controller beyond 'units' (" +
                       std::to_string(units) + ")";
        return result;
    }
    if (result.script.replayLine != 0 && seen.notWithReplay != 0) {
        const std::size_t replayLine = result.script.replayLine;
        result.script = {};
        result.errorLine = seen.notWithReplay;
        result.error = "line " + std::to_string(seen.notWithReplay) + ": " + Quote(seen.notWithReplayWord) +
                       " does not go with 'replay' (line " + std::to_string(replayLine) +
                       "): a replayed controller does what its trace says; only 'save' goes with it";
        return result;
    }
    // In a series each controller waits for the one before it to leave, so one that stayed would
    // block the rest. An explicit "leave", even "leave 0", is kept.
    if (result.script.units > 1 && !result.script.leaves) {
        result.script.leaves = true;
        result.script.leaveMs = kDefaultLeaveMs;
    }
    result.ok = true;
    return result;
}

std::string FaultScript::SerialNumber(std::uint32_t unit) const
{
    // Goes by whether an entry exists, not by its text: a serial number given as "" stays empty
    // instead of falling back to the default.
    const auto given = serials.find(unit);
    return given != serials.end() ? given->second : SimSerialNumber(unit);
}

FaultScript FaultScript::ForUnit(std::uint32_t unit) const
{
    FaultScript script = *this;
    // Keeps the rules for every controller (unit 0) and this one's own, in their order, on which
    // the choice between overlapping faults depends.
    std::erase_if(script.rules, [unit](const FaultRule& rule) { return rule.unit != 0 && rule.unit != unit; });
    script.current =
        std::ranges::any_of(script.currentUnits, [unit](std::uint32_t of) { return of == 0 || of == unit; });
    // Controllers that are there at the same time must not write over each
    // other's file.
    for (std::size_t at = script.savePath.find("%u"); at != std::string::npos; at = script.savePath.find("%u", at)) {
        const std::string number = std::to_string(unit);
        script.savePath.replace(at, 2, number);
        // Goes on searching behind the inserted number. For unit 2, "a%u-%u.bin" becomes
        // "a2-2.bin".
        at += number.size();
    }
    return script;
}

} // namespace qx17
