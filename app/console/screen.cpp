#include "app/console/screen.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>

#include "app/console/text_columns.h"
#include "app/support/shown_text.h"
#include "session/phase_words.h"

namespace qx17 {

namespace {

// The longest step word ("start-up").
constexpr std::size_t kWordColumns = 8;
// The bar is never narrower than this, nor wider than the one it always was.
constexpr std::size_t kNarrowestBar = 10;
constexpr std::size_t kWidestBar = 40;
constexpr std::size_t kWidestBoardBar = 20;
// A board's names and ports keep at least this many columns before the port goes.
constexpr std::size_t kWidestName = 16;
constexpr std::size_t kWidestPort = 12;
constexpr std::size_t kNarrowestName = 8;
constexpr std::size_t kNarrowestPort = 6;

std::string Percent(int position)
{
    char text[8];
    std::snprintf(text, sizeof text, "%3d%%", std::clamp(position, 0, kProgressMax) * 100 / kProgressMax);
    return text;
}

std::string Bar(int position, std::size_t inner)
{
    const auto filled = static_cast<std::size_t>(static_cast<long long>(std::clamp(position, 0, kProgressMax)) *
                                                 static_cast<long long>(inner) / kProgressMax);
    return std::string("[").append(filled, '#').append(inner - filled, '.').append("]");
}

// " 59/128 KiB": the bytes sent as wide as the total, so that the bar beside
// them keeps its length; empty while the total is not known.
std::string Bytes(const CUnitView::State& state)
{
    if (state.bytesTotal == 0)
        return {};
    const bool kib = state.bytesTotal >= 10 * 1024;
    const std::string total = std::to_string(kib ? state.bytesTotal / 1024 : state.bytesTotal);
    std::string sent = std::to_string(kib ? state.bytesSent / 1024 : state.bytesSent);
    sent.insert(0, total.size() - std::min(total.size(), sent.size()), ' ');
    return sent + "/" + total + (kib ? " KiB" : " B");
}

// "0:09 left"; empty where it can't be told.
std::string Left(const CUnitView::State& state)
{
    if (!state.left)
        return {};
    const long long seconds = state.left->count();
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld left", seconds / 60, seconds % 60);
    return text;
}

std::size_t Usable(std::size_t columns)
{
    return columns > 0 ? columns - 1 : 0;
}

std::size_t EnvironmentNumber(const char* name)
{
    const char* text = std::getenv(name);
    if (text == nullptr)
        return 0;
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 10);
    return end != text && *end == '\0' && value < 100000 ? value : 0;
}

} // namespace

// ---- A unit as it is shown -----------------------------------------------------

void CUnitView::SetStep(SessionPhase phase, int position)
{
    const std::lock_guard lock(m_mutex);
    m_phase = phase;
    m_nPosition = position;
}

void CUnitView::SetTotal(std::uint64_t bytes)
{
    const std::lock_guard lock(m_mutex);
    m_nBytesTotal = bytes;
}

void CUnitView::SetSent(std::uint64_t bytes)
{
    const std::lock_guard lock(m_mutex);
    m_lastSent = Clock::now();
    if (!m_firstSent) {
        m_firstSent = m_lastSent;
        m_nFirstSent = bytes;
    }
    m_nBytesSent = bytes;
}

void CUnitView::Begin()
{
    const std::lock_guard lock(m_mutex);
    m_begun = Clock::now();
    m_decided.reset();
    m_firstSent.reset();
    m_nBytesSent = 0;
}

void CUnitView::Decide()
{
    const std::lock_guard lock(m_mutex);
    m_decided = Clock::now();
}

CUnitView::State CUnitView::Now() const
{
    const std::lock_guard lock(m_mutex);
    const Clock::time_point now = m_decided.value_or(Clock::now());
    State state{m_phase, m_nPosition, m_begun.has_value(), "00:00", m_nBytesSent, m_nBytesTotal, std::nullopt};
    if (m_begun) {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - *m_begun).count();
        char clock[32];
        std::snprintf(clock, sizeof clock, "%02lld:%02lld", static_cast<long long>(seconds / 60),
                      static_cast<long long>(seconds % 60));
        state.clock = clock;
    }
    // The pace since the first report, up to now: a download that has
    // stalled sees its time left grow. A second of it first, so that the
    // first reports' pace is not taken for the download's.
    if (m_phase == SessionPhase::Data && !m_decided && m_firstSent && m_nBytesSent > m_nFirstSent &&
        m_nBytesTotal > m_nBytesSent && now - *m_firstSent >= std::chrono::seconds(1)) {
        const double taken = std::chrono::duration<double>(now - *m_firstSent).count();
        const double perSecond = static_cast<double>(m_nBytesSent - m_nFirstSent) / taken;
        state.left = std::chrono::seconds(
            static_cast<long long>(static_cast<double>(m_nBytesTotal - m_nBytesSent) / perSecond + 0.999));
    }
    return state;
}

// ---- What a terminal redraws ---------------------------------------------------

void CScreen::Show(const CUnitView& unit)
{
    const std::lock_guard lock(m_mutex);
    m_units.push_back(&unit);
}

void CScreen::Hide(const CUnitView& unit)
{
    const std::lock_guard lock(m_mutex);
    std::erase(m_units, &unit);
}

void CScreen::Suspend()
{
    const std::lock_guard lock(m_mutex);
    ++m_nSuspended;
}

void CScreen::Resume()
{
    const std::lock_guard lock(m_mutex);
    --m_nSuspended;
}

TerminalSize CScreen::Size()
{
    TerminalSize size = StandardErrorSize();
    if (size.columns == 0)
        size.columns = EnvironmentNumber("COLUMNS");
    if (size.rows == 0)
        size.rows = EnvironmentNumber("LINES");
    return {size.columns != 0 ? size.columns : 80, size.rows != 0 ? size.rows : 24};
}

bool CScreen::Drawing()
{
    return Size().columns >= kNarrowest;
}

std::string CScreen::BarLine(const CUnitView::State& state, std::size_t columns, std::optional<std::string_view> word)
{
    const std::size_t usable = Usable(columns);
    // The bar is full and the clock runs: say what the wait is for, in
    // fewer words where the line is short.
    if (!word && state.phase == SessionPhase::Restart) {
        const std::string head = FitToColumns(PhaseWord(state.phase), kWordColumns) + " " + state.clock + "  ";
        const std::string doing(PhaseDoing(state.phase));
        return CutToColumns(head + (Columns(head + doing) <= usable ? doing : "waiting for the restart"), usable);
    }
    const std::string head = FitToColumns(word.value_or(PhaseWord(state.phase)), kWordColumns) + " ";
    const std::string percent = " " + Percent(state.position);
    // In the order they are shown, each with its rank in the order they are left out.
    struct Part {
        std::string text;
        int rank;
    };
    std::array parts{Part{Bytes(state), 2}, Part{state.clock, 3}, Part{Left(state), 1}};
    std::string tail;
    std::size_t inner = 0;
    for (int dropped = 4;; --dropped) {
        tail.clear();
        for (const Part& part : parts) {
            if (!part.text.empty() && part.rank < dropped)
                tail += "  " + part.text;
        }
        const std::size_t fixed = Columns(head) + 2 + Columns(percent) + Columns(tail);
        inner = usable > fixed ? usable - fixed : 0;
        if (inner >= kNarrowestBar || dropped == 1)
            break;
    }
    if (inner < kNarrowestBar)
        return CutToColumns(head + percent.substr(1) + tail, usable);
    return head + Bar(state.position, std::min(inner, kWidestBar)) + percent + tail;
}

std::string CScreen::BoardLines(const std::vector<BoardUnit>& units, TerminalSize size)
{
    const std::size_t usable = Usable(size.columns);
    const std::size_t room = size.rows > 3 ? size.rows - 2 : 1;
    const std::size_t shown = units.size() <= room ? units.size() : room - 1;

    // One width for each column, from what the lines shown hold, then made
    // narrower, in this order, until a line fits: the bar, the port, no
    // port, no clock, the name.
    std::size_t name = 0;
    std::size_t port = 0;
    std::size_t tail = 0;
    const auto tailOf = [](const CUnitView::State& state) {
        const std::string left = Left(state);
        return left.empty() ? state.clock : left;
    };
    for (std::size_t i = 0; i < shown; ++i) {
        name = std::max(name, Columns(units[i].name));
        port = std::max(port, Columns(units[i].port));
        tail = std::max(tail, Columns(tailOf(units[i].state)));
    }
    name = std::min(name, kWidestName);
    port = std::min(port, kWidestPort);
    std::size_t bar = kWidestBoardBar;
    const auto width = [&] {
        return name + 1 + (port > 0 ? port + 1 : 0) + kWordColumns + 1 + bar + 2 + 5 + (tail > 0 ? 2 + tail : 0);
    };
    while (width() > usable) {
        if (bar > kNarrowestBar)
            --bar;
        else if (port > kNarrowestPort)
            --port;
        else if (port > 0)
            port = 0;
        else if (tail > 0)
            tail = 0;
        else if (name > kNarrowestName)
            --name;
        else if (bar > 3)
            --bar;
        else
            break;
    }
    // What is left over widens the bar again.
    while (bar < kWidestBoardBar && width() < usable)
        ++bar;

    std::string lines;
    for (std::size_t i = 0; i < shown; ++i) {
        const CUnitView::State& state = units[i].state;
        std::string line = FitToColumns(units[i].name, name) + " ";
        if (port > 0)
            line += FitToColumns(units[i].port, port) + " ";
        line += FitToColumns(PhaseWord(state.phase), kWordColumns) + " " + Bar(state.position, bar) + " " +
                Percent(state.position);
        if (tail > 0)
            line += "  " + tailOf(state);
        lines += CutToColumns(line, usable) + "\n";
    }
    if (shown < units.size()) {
        // The units left out, counted by their step, in the order of the steps.
        std::vector<std::pair<SessionPhase, std::size_t>> counts;
        for (std::size_t i = shown; i < units.size(); ++i) {
            const SessionPhase phase = units[i].state.phase;
            const auto counted = std::ranges::find(counts, phase, &std::pair<SessionPhase, std::size_t>::first);
            if (counted != counts.end())
                ++counted->second;
            else
                counts.emplace_back(phase, 1);
        }
        std::ranges::sort(counts);
        std::string line = "… and " + std::to_string(units.size() - shown) + " more:";
        const char* separator = " ";
        for (const auto& [phase, count] : counts) {
            line += separator + std::to_string(count) + " " + std::string(PhaseWord(phase));
            separator = ", ";
        }
        lines += CutToColumns(line, usable) + "\n";
    }
    return lines;
}

std::string CScreen::Lines()
{
    const std::lock_guard lock(m_mutex);
    if (m_nSuspended > 0)
        return {};
    const TerminalSize size = Size();
    if (size.columns < kNarrowest)
        return {};
    if (!m_bBoard) {
        // One unit at a time: its bar from "Update" on, as the window's.
        std::string lines;
        for (const CUnitView* unit : m_units) {
            const CUnitView::State state = unit->Now();
            if (state.begun)
                lines += BarLine(state, size.columns) + "\n";
        }
        return lines;
    }
    std::vector<BoardUnit> units;
    units.reserve(m_units.size());
    for (const CUnitView* unit : m_units)
        units.push_back({unit->Name(), ShownSafely(unit->Identity().port), unit->Now()});
    return BoardLines(units, size);
}

} // namespace qx17
