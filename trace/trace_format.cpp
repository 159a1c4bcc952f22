/*
 * Turns the header, controllers and transfers of a run into lines of JSON and reads such text
 * back, both directions sharing the same keys and words. Header and controller lines are built as
 * JSON objects, while transfer lines are written straight into the caller's string. ReadTrace goes
 * line by line and depends on order: the header comes first, and a controller line must precede
 * the transfers of its unit, since each transfer is tied to the latest such line. The first bad
 * line ends the reading with a numbered message and an empty trace, except that an incomplete last
 * line after the header is simply dropped.
 */
#include "trace/trace_format.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "descriptor/string_util.h"

namespace qx17 {

namespace {

using Json = nlohmann::ordered_json;

// The keys and words of the lines, each written and read from here.
constexpr const char* kType = "type";
constexpr std::string_view kHeaderType = "header";
constexpr std::string_view kControllerType = "controller";
constexpr const char* kUnit = "unit";
constexpr const char* kBytes = "bytes";
// When a transfer began and how long it took, both in microseconds.
constexpr const char* kBegan = "t";
constexpr const char* kTook = "us";
constexpr const char* kEnd = "end";
constexpr const char* kPhase = "phase";
// Words of the trace's own shown in a refusal; a longer one is cut.
constexpr std::size_t kMaxShown = 40;

// The ends a reader can get back. LinkClosed is absent because it shares the word "failed" with
// Failed, so that word reads as Failed.
constexpr TransferEnd kEnds[] = {TransferEnd::Completed, TransferEnd::TimedOut, TransferEnd::Disconnected,
                                 TransferEnd::Failed};
constexpr char kHexDigits[] = "0123456789abcdef";

// Padded to four digits, so the text has the six characters that CFields::Id insists on: 0x42
// becomes "0x0042". With the terminator it takes 7 of the 8 bytes.
std::string Hex4(std::uint16_t value)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%04x", static_cast<unsigned>(value));
    return text;
}

// The indent of -1 keeps the object on one line, which the reader's splitting at newlines relies
// on. Text that isn't ASCII is escaped, and invalid UTF-8 is replaced where the library would
// otherwise throw, so an odd device string can't stop a trace.
std::string Dump(const Json& object)
{
    return object.dump(-1, ' ', true, Json::error_handler_t::replace) + "\n";
}

// An empty text is written as null, which CFields::Text reads as nothing there, so the field comes
// back empty.
Json TextOrNull(const std::string& text)
{
    return text.empty() ? Json() : Json(text);
}

// Printable ASCII without a quote or a backslash: a JSON string as it is,
// as the session's step names are.
bool IsPlain(std::string_view text)
{
    return std::ranges::all_of(text, [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 0x20 && byte < 0x7F && c != '"' && c != '\\';
    });
}

// Two hex digits for each byte value, looked up rather than worked out: a
// trace formats some 16000 lines per update, on links that answer in
// microseconds.
constexpr std::array<char, 512> kHexPairs = [] {
    std::array<char, 512> pairs{};
    for (std::size_t byte = 0; byte < 256; ++byte) {
        // The pair for a byte starts at twice its value: 0x2F is 47, so '2' stands at 94 and 'f'
        // at 95.
        pairs[2 * byte] = kHexDigits[byte >> 4];
        pairs[2 * byte + 1] = kHexDigits[byte & 0x0F];
    }
    return pairs;
}();

// Writes a line into room made at the end of a string, and gives back the
// room it did not use.
class CLineWriter {
public:
    // The room must be an upper bound for all that will be written, since no Put checks it. The
    // string must not be touched by anyone else while the writer lives, because m_p points into
    // its storage.
    CLineWriter(std::string& out, std::size_t room) : m_out(out), m_nStart(out.size())
    {
        out.resize(m_nStart + room);
        m_p = out.data() + m_nStart;
    }
    // The string has its right length only once the writer is gone; until then it ends in unused
    // room.
    ~CLineWriter() { m_out.resize(static_cast<std::size_t>(m_p - m_out.data())); }
    CLineWriter(const CLineWriter&) = delete;
    CLineWriter& operator=(const CLineWriter&) = delete;

    void Put(std::string_view text)
    {
        std::memcpy(m_p, text.data(), text.size());
        m_p += text.size();
    }
    void Put(char c) { *m_p++ = c; }
    // Starts with a comma, so it can't write the first key of an object. The name goes in without
    // escaping and must be plain.
    void Key(std::string_view name)
    {
        Put(",\"");
        Put(name);
        Put("\":");
    }
    // The largest 64-bit value, 18446744073709551615, has 20 digits, so the conversion can't run
    // out of room and its error needs no test.
    void Number(std::uint64_t value) { m_p = std::to_chars(m_p, m_p + 20, value).ptr; }
    void Hex(std::span<const std::uint8_t> bytes)
    {
        for (const std::uint8_t byte : bytes) {
            std::memcpy(m_p, &kHexPairs[2 * std::size_t{byte}], 2);
            m_p += 2;
        }
    }

private:
    std::string& m_out;
    const std::size_t m_nStart;
    char* m_p = nullptr;
};

// A refusal of line `line`: ok false and its message.
class CRefusal {
public:
    explicit CRefusal(TraceRead& result) : m_result(result) {}
    // Hands back the result it filled, so a failed check can refuse and return in one statement.
    TraceRead& operator()(std::size_t line, const std::string& what)
    {
        m_result.ok = false;
        m_result.errorLine = line;
        m_result.error = "line " + std::to_string(line) + ": " + what;
        // What was read before the bad line is thrown away, so a caller never gets half a trace
        // along with an error.
        m_result.trace = {};
        return m_result;
    }

private:
    TraceRead& m_result;
};

std::string Shown(std::string_view text)
{
    return QuoteForMessage(text, kMaxShown);
}

// Works for a value of any JSON type, so a message can show what stood in place of the expected
// one; a text appears with its JSON quotes.
std::string ShownJson(const Json& value)
{
    return Shown(value.dump(-1, ' ', true, Json::error_handler_t::replace));
}

// The checks of one line's fields. Each returns the problem, or empty.
class CFields {
public:
    // Holds a reference only, so the object must outlive the checks; a temporary would leave it
    // dangling.
    explicit CFields(const Json& object) : m_object(object) {}

    // A text, or nothing where the key is absent or null.
    std::string Text(const char* key, std::string& value, std::size_t maxBytes = kMaxTraceLineBytes) const
    {
        const auto it = m_object.find(key);
        // An absent text is no problem and leaves value as it was. A caller that needs the text
        // must test for empty itself, as is done for a controller's path.
        if (it == m_object.end() || it->is_null())
            return {};
        if (!it->is_string())
            return std::string("'") + key + "' must be a text, not " + ShownJson(*it);
        value = it->get<std::string>();
        // The limit counts the bytes of the decoded text, after escapes are resolved, not its
        // length in the line.
        if (value.size() > maxBytes)
            return std::string("'") + key + "' is longer than " + std::to_string(maxBytes) + " bytes";
        return {};
    }

    // Leaves value untouched when an optional key is absent. A null is refused here, unlike in
    // Text.
    std::string Number(const char* key, std::uint64_t& value, bool required) const
    {
        const auto it = m_object.find(key);
        if (it == m_object.end()) {
            return required ? std::string("'") + key + "' is missing" : std::string();
        }
        // The parser stores whole numbers from 0 as unsigned, so -1, 1.5 and 1e3 are all refused,
        // as is a number too large for 64 bits, which it stores as floating point.
        if (!it->is_number_unsigned())
            return std::string("'") + key + "' must be a whole number from 0, not " + ShownJson(*it);
        value = it->get<std::uint64_t>();
        return {};
    }

    // An absent key leaves the unit unset, which is valid: the line is then untagged.
    std::string Unit(std::optional<unsigned>& unit) const
    {
        std::uint64_t value = 0;
        if (!m_object.contains(kUnit))
            return {};
        if (std::string problem = Number(kUnit, value, true); !problem.empty())
            return problem;
        // Zero is refused because kNoUnit uses it for untagged lines, and a unit 0 would be mixed
        // up with them. The upper bound keeps the cast below from changing the number.
        if (value == 0 || value > std::numeric_limits<unsigned>::max())
            return std::string("'") + kUnit + "' must be a unit's number from 1, not " + std::to_string(value);
        unit = static_cast<unsigned>(value);
        return {};
    }

    std::string Id(const char* key, std::uint16_t& id) const
    {
        std::string text;
        const auto it = m_object.find(key);
        if (it == m_object.end() || !it->is_string())
            return std::string("'") + key + "' must be four hex digits after 0x, as \"0x1209\"";
        text = it->get<std::string>();
        unsigned value = 0;
        const char* const end = text.data() + text.size();
        // Length and prefix are tested before any parsing, so the start two characters in is known
        // to be inside the text.
        const bool form = text.size() == 6 && text.starts_with("0x");
        const auto [ptr, error] = form ? std::from_chars(text.data() + 2, end, value, 16)
                                       : std::from_chars_result{text.data(), std::errc::invalid_argument};
        // The parse must reach the end: "0x12g9" stops at the g and is refused. Four digits give
        // at most 0xFFFF, so the cast to 16 bits is exact.
        if (!form || error != std::errc{} || ptr != end)
            return std::string("'") + key + "' must be four hex digits after 0x, as \"0x1209\", not " + Shown(text);
        id = static_cast<std::uint16_t>(value);
        return {};
    }

private:
    const Json& m_object;
};

// Compares with the words TraceEndName writes, so the two directions can't drift apart. An empty
// name matches none, which is how a missing end is caught.
std::optional<TransferEnd> EndNamed(std::string_view name)
{
    for (const TransferEnd end : kEnds) {
        if (TraceEndName(end) == name)
            return end;
    }
    return std::nullopt;
}

// Where an untagged line's unit is kept among the tagged ones.
constexpr unsigned kNoUnit = 0;

} // namespace

// These words are part of the file format: changing one makes existing traces that hold it
// unreadable.
std::string_view TraceEndName(TransferEnd end)
{
    switch (end) {
    case TransferEnd::Completed:
        return "completed";
    case TransferEnd::TimedOut:
        return "timed-out";
    case TransferEnd::Disconnected:
        return "left-bus";
    case TransferEnd::Failed:
    case TransferEnd::LinkClosed: // never reaches a platform, so never a trace
        return "failed";
    }
    return "failed";
}

// The word is the line's type as well; ReadTrace tells transfers from other lines by it.
std::string_view TraceDirectionName(TraceDirection direction)
{
    return direction == TraceDirection::Write ? "write" : "read";
}

// Lower case, high digit first, with no separator: 0A FF gives "0aff". Any length is taken, while
// ReportFromHex reads back only a full report.
std::string ReportHex(std::span<const std::uint8_t> report)
{
    std::string text;
    text.reserve(report.size() * 2);
    for (const std::uint8_t byte : report) {
        text += kHexDigits[byte >> 4];
        text += kHexDigits[byte & 0x0F];
    }
    return text;
}

std::optional<HidReport> ReportFromHex(std::string_view hex)
{
    // Checked first, because the loop below reads two characters for every byte of the report
    // without looking at the end.
    if (hex.size() != 2 * kReportLength)
        return std::nullopt;
    HidReport report{};
    for (std::size_t i = 0; i < kReportLength; ++i) {
        unsigned value = 0;
        const char* const first = hex.data() + 2 * i;
        const auto [ptr, error] = std::from_chars(first, first + 2, value, 16);
        // Both characters must be used up: in "4g" the parse succeeds with 4 but stops after one
        // digit, so the pointer gives it away.
        if (error != std::errc{} || ptr != first + 2)
            return std::nullopt;
        report[i] = static_cast<std::uint8_t>(value);
    }
    return report;
}

std::string ReportForPeople(std::span<const std::uint8_t> report)
{
    std::string text;
    for (const std::uint8_t byte : report) {
        // The separator goes in front of every byte but the first, so the text has no space at
        // either end: 01 26 gives "01 26".
        if (!text.empty())
            text += ' ';
        text += kHexDigits[byte >> 4];
        text += kHexDigits[byte & 0x0F];
    }
    return text;
}

std::string TraceHeaderLine(const TraceHeader& header)
{
    // Made an array explicitly, so that a run without firmware writes [] and not null.
    Json firmware = Json::array();
    for (const TraceFirmware& image : header.firmware)
        firmware.push_back(
            {{"variant", image.variant}, {"version", TextOrNull(image.version)}, {"sha256", TextOrNull(image.sha256)}});
    // The reader judges a file by type, format and version, in that order; the ordered JSON type
    // keeps the keys in the sequence given here.
    return Dump({{kType, kHeaderType},
                 {"format", kTraceFormat},
                 {"version", kTraceFormatVersion},
                 {"program", header.program},
                 {"programVersion", header.programVersion},
                 {"run", header.run},
                 {"host", TextOrNull(header.host)},
                 {"platform", TextOrNull(header.platform)},
                 {"began", header.began},
                 {"firmware", firmware}});
}

std::string TraceControllerLine(const TraceController& controller)
{
    Json line{{kType, kControllerType}};
    // The key is left out for an untagged controller, not written as null, since the reader's
    // number check refuses a null.
    if (controller.unit)
        line[kUnit] = *controller.unit;
    line["path"] = controller.path;
    line["vendorId"] = Hex4(controller.ids.vendorId);
    line["productId"] = Hex4(controller.ids.productId);
    line["serial"] = TextOrNull(controller.serial);
    line["port"] = TextOrNull(controller.port);
    return Dump(line);
}

// Adds one line behind whatever the string already holds, so a caller can gather several lines or
// reuse the same string.
void AppendTraceTransferLine(std::string& out, const TraceTransfer& transfer)
{
    // A step's name that is no plain word is escaped as JSON has it (rare);
    // a plain one goes in as it is.
    std::string escapedPhase;
    std::string_view phase = transfer.phase;
    if (!phase.empty() && !IsPlain(phase)) {
        // The dumped text brings its own quotes, so the quotes around the phase are written below
        // only while escapedPhase is empty.
        escapedPhase = Json(transfer.phase).dump(-1, ' ', true, Json::error_handler_t::replace);
        phase = escapedPhase;
    }
    // The fixed parts take at most 126 characters with a 32-bit unit: keys, quotes, two times of
    // 20 digits, the longest end word and the unit. The 160 covers them; bytes need two characters
    // each and the phase is counted at its escaped length. A new field needs more room here.
    CLineWriter line(out, 160 + 2 * transfer.bytes.size() + phase.size());
    line.Put("{\"");
    line.Put(kType);
    line.Put("\":\"");
    line.Put(TraceDirectionName(transfer.direction));
    line.Put('"');
    line.Key(kBegan);
    line.Number(transfer.beganUs);
    line.Key(kTook);
    line.Number(transfer.tookUs);
    // No bytes means no key at all, since the reader refuses the key on a read that did not
    // complete, even with an empty text.
    if (!transfer.bytes.empty()) {
        line.Key(kBytes);
        line.Put('"');
        line.Hex(transfer.bytes);
        line.Put('"');
    }
    line.Key(kEnd);
    line.Put('"');
    line.Put(TraceEndName(transfer.end));
    line.Put('"');
    if (!phase.empty()) {
        line.Key(kPhase);
        if (escapedPhase.empty())
            line.Put('"');
        line.Put(phase);
        if (escapedPhase.empty())
            line.Put('"');
    }
    if (transfer.unit) {
        line.Key(kUnit);
        line.Number(*transfer.unit);
    }
    // The newline marks the line as whole; ReadTrace takes a last line without one as possibly cut
    // off.
    line.Put("}\n");
}

// The set sorts the numbers and drops repeats, so a unit that reconnected counts once: controller
// lines of units 2, 1 and 2 give 1, 2. Untagged controllers add nothing.
std::vector<unsigned> Trace::Units() const
{
    std::set<unsigned> units;
    for (const TraceController& controller : controllers) {
        if (controller.unit)
            units.insert(*controller.unit);
    }
    return {units.begin(), units.end()};
}

TraceRead ReadTrace(std::string_view text)
{
    TraceRead result;
    CRefusal refuse(result);
    // A trace written through a mapped file that a crash ended is followed by
    // the zeros the file had been extended with.
    while (!text.empty() && text.back() == '\0')
        text.remove_suffix(1);

    bool headerSeen = false;
    // The last controller line of each unit: the connection its transfers go to.
    std::map<unsigned, std::size_t> connectionOf;
    // Empty lines are counted too, so the number in a message matches what a text editor shows.
    std::size_t lineNumber = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        ++lineNumber;
        const std::size_t newline = text.find('\n', pos);
        const bool cutOff = newline == std::string_view::npos;
        std::string_view line = text.substr(pos, cutOff ? std::string_view::npos : newline - pos);
        pos = cutOff ? text.size() : newline + 1;
        // Accepts a file whose line ends became CR LF on the way.
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        if (line.empty())
            continue;
        // An overlong line is refused before it is parsed. If it is the unfinished last one, it is
        // dropped like any other cut-off line.
        if (line.size() > kMaxTraceLineBytes) {
            if (cutOff && headerSeen)
                break;
            return refuse(lineNumber, "longer than " + std::to_string(kMaxTraceLineBytes) + " bytes: no line of a trace is");
        }
        // With exceptions turned off, bad JSON comes back as a discarded value. A last line that
        // lacks only its newline still parses and is kept.
        const Json object = Json::parse(line, nullptr, false);
        if (object.is_discarded()) {
            // What a crash cut off: the trace ends before it.
            if (cutOff && headerSeen)
                break;
            if (cutOff)
                return refuse(lineNumber, "the trace ends before its header is whole");
            return refuse(lineNumber, std::string(headerSeen ? "not JSON" : "not a trace of the QX17 Updater (not JSON)") +
                                          ": " + Shown(line));
        }
        // A line such as 42 or [] is valid JSON but no object; it ends in the same refusal as an
        // object without a type.
        const auto typeAt = object.is_object() ? object.find(kType) : object.end();
        if (typeAt == object.end() || !typeAt->is_string())
            return refuse(lineNumber, headerSeen ? "a line without its type" :
                                                   "not a trace of the QX17 Updater (its first line is no trace header)");
        const std::string type = typeAt->get<std::string>();
        const CFields fields(object);
        std::string problem;

        if (!headerSeen) {
            // The format name is tested before the version, so a foreign JSON file is called no
            // trace, while a trace of another version gets a message naming both versions.
            const auto format = object.find("format");
            if (type != kHeaderType || format == object.end() || !format->is_string() ||
                format->get<std::string>() != kTraceFormat)
                return refuse(lineNumber, "not a trace of the QX17 Updater (its first line is no trace header)");
            std::uint64_t version = 0;
            if (problem = fields.Number("version", version, true); !problem.empty())
                return refuse(lineNumber, problem);
            if (version != kTraceFormatVersion)
                return refuse(lineNumber, "a trace of format version " + std::to_string(version) +
                                              "; this program reads version " + std::to_string(kTraceFormatVersion));
            TraceHeader& header = result.trace.header;
            // Each key is paired with the member it fills, so one check serves all six. All are
            // optional: an absent one leaves its member empty.
            for (const auto& [key, field] :
                 {std::pair{"program", &header.program}, std::pair{"programVersion", &header.programVersion},
                  std::pair{"run", &header.run}, std::pair{"host", &header.host},
                  std::pair{"platform", &header.platform}, std::pair{"began", &header.began}}) {
                if (problem = fields.Text(key, *field, 1024); !problem.empty())
                    return refuse(lineNumber, problem);
            }
            // Absent and null both mean that the firmware isn't known, and leave the list empty.
            if (const auto firmware = object.find("firmware"); firmware != object.end() && !firmware->is_null()) {
                if (!firmware->is_array())
                    return refuse(lineNumber, "'firmware' must be a list");
                for (const Json& image : *firmware) {
                    TraceFirmware entry;
                    std::uint64_t variant = 0;
                    if (!image.is_object())
                        return refuse(lineNumber, "each of 'firmware' must be an object");
                    const CFields imageFields(image);
                    // Each further check runs only while no problem has been found, so the message
                    // names the first bad field. The checks of controllers and transfers below are
                    // chained alike.
                    if (problem = imageFields.Number("variant", variant, true); problem.empty())
                        problem = imageFields.Text("version", entry.version, 64);
                    if (problem.empty())
                        problem = imageFields.Text("sha256", entry.sha256, 64);
                    if (!problem.empty())
                        return refuse(lineNumber, "firmware: " + problem);
                    // Limited before it is narrowed to int: 5000000000 becomes 1000, where a bare
                    // cast could give some other variant's number.
                    entry.variant = static_cast<int>(std::min<std::uint64_t>(variant, 1000));
                    header.firmware.push_back(std::move(entry));
                }
            }
            headerSeen = true;
            continue;
        }

        if (type == kHeaderType)
            return refuse(lineNumber, "a second header: one trace holds one run");
        if (type == kControllerType) {
            TraceController controller;
            controller.line = lineNumber;
            problem = fields.Unit(controller.unit);
            if (problem.empty())
                problem = fields.Text("path", controller.path, 4096);
            // Text lets a missing path pass, so it is demanded here.
            if (problem.empty() && controller.path.empty())
                problem = "'path' is missing";
            if (problem.empty())
                problem = fields.Id("vendorId", controller.ids.vendorId);
            if (problem.empty())
                problem = fields.Id("productId", controller.ids.productId);
            if (problem.empty())
                problem = fields.Text("serial", controller.serial, 1024);
            if (problem.empty())
                problem = fields.Text("port", controller.port, 1024);
            if (!problem.empty())
                return refuse(lineNumber, problem);
            // The size before the push is the index the new controller will get. An entry for the
            // same unit is overwritten: if unit 1 appears at index 0 and again at index 2,
            // transfers after the second line go to 2, while earlier ones keep 0.
            connectionOf[controller.unit.value_or(kNoUnit)] = result.trace.controllers.size();
            result.trace.controllers.push_back(std::move(controller));
            continue;
        }
        if (type != TraceDirectionName(TraceDirection::Write) && type != TraceDirectionName(TraceDirection::Read))
            return refuse(lineNumber, "unknown line type " + Shown(type) + " (header, controller, write or read)");

        TraceTransfer transfer;
        transfer.line = lineNumber;
        transfer.direction = type == TraceDirectionName(TraceDirection::Write) ? TraceDirection::Write
                                                                                : TraceDirection::Read;
        problem = fields.Number(kBegan, transfer.beganUs, true);
        if (problem.empty())
            problem = fields.Number(kTook, transfer.tookUs, true);
        if (problem.empty())
            problem = fields.Unit(transfer.unit);
        if (problem.empty())
            problem = fields.Text(kPhase, transfer.phase, kMaxTracePhaseBytes);
        if (!problem.empty())
            return refuse(lineNumber, problem);
        // Stays empty if the key is missing or no text; EndNamed then finds nothing, and one
        // refusal covers all three cases.
        std::string endName;
        const auto endAt = object.find(kEnd);
        if (endAt != object.end() && endAt->is_string())
            endName = endAt->get<std::string>();
        const std::optional<TransferEnd> end = EndNamed(endName);
        if (!end)
            return refuse(lineNumber, "'end' must be completed, timed-out, left-bus or failed, not " +
                                          (endAt == object.end() ? std::string("missing") : ShownJson(*endAt)));
        transfer.end = *end;

        // A write has its bytes however it ended, as they were known beforehand; a read has them
        // only if it completed.
        const bool carriesBytes = transfer.direction == TraceDirection::Write || transfer.end == TransferEnd::Completed;
        const auto bytesAt = object.find(kBytes);
        if (!carriesBytes && bytesAt != object.end())
            return refuse(lineNumber, "a read that did not complete has no bytes");
        if (carriesBytes) {
            if (bytesAt == object.end() || !bytesAt->is_string())
                return refuse(lineNumber, std::string("'bytes' must be the report in hex, ") +
                                              (bytesAt == object.end() ? "and is missing" : "not " + ShownJson(*bytesAt)));
            const std::string hex = bytesAt->get<std::string>();
            // ReportFromHex would refuse a wrong length too, but with the same empty result as a
            // wrong digit; testing it here lets the message say which it was.
            if (hex.size() != 2 * kReportLength)
                return refuse(lineNumber, "'bytes' must be " + std::to_string(2 * kReportLength) + " hex digits (a " +
                                              std::to_string(kReportLength) + "-byte report), not " +
                                              std::to_string(hex.size()));
            const std::optional<HidReport> report = ReportFromHex(hex);
            if (!report)
                return refuse(lineNumber, "'bytes' is not hex: " + Shown(hex));
            transfer.bytes.assign(report->begin(), report->end());
        }
        // Untagged transfers look under kNoUnit and so need an untagged controller line; a
        // controller tagged as unit 1 doesn't serve them.
        const auto connection = connectionOf.find(transfer.unit.value_or(kNoUnit));
        if (connection == connectionOf.end())
            return refuse(lineNumber, transfer.unit ? "a transfer of unit " + std::to_string(*transfer.unit) +
                                                          " before a controller line of that unit"
                                                    : std::string("a transfer before a controller line"));
        // An index and not a pointer, because the controllers' vector may move its elements as
        // later lines are added.
        transfer.controller = connection->second;
        result.trace.transfers.push_back(std::move(transfer));
    }
    if (!headerSeen)
        return refuse(std::max<std::size_t>(lineNumber, 1), "the trace is empty: it has no header");
    result.ok = true;
    return result;
}

} // namespace qx17
