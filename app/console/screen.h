// A unit as the text form shows it, and the lines a terminal redraws in place
// for it: the bar of the unit being updated or, where units run side by side,
// the board with a line per unit. Each line fits the terminal's width as it is
// at the redraw, so that none wraps: a wrapped line is one more than the
// writer moves back over, and every redraw would leave a stale copy above.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/console/run_outcome.h"
#include "app/console/terminal.h"
#include "app/console/writer.h"

namespace qx17 {

// One unit as the forms show it: who it is, and the step, the position, the
// bytes sent and the clock its session's events last gave. The unit's threads
// write it, the writer's thread reads it for the terminal.
class CUnitView {
public:
    using Clock = std::chrono::steady_clock;

    CUnitView(const UnitIdentity& identity, bool tagged)
        : m_identity(identity), m_strName(identity.Name()), m_strPrefix(tagged ? identity.Tag() : "")
    {
    }

    const UnitIdentity& Identity() const { return m_identity; }
    const std::string& Name() const { return m_strName; }
    // What each of its text lines starts with: "[SIM0003] " where units run
    // side by side, else nothing.
    const std::string& Prefix() const { return m_strPrefix; }

    struct State {
        SessionPhase phase = SessionPhase::StartUp;
        int position = 0; // 0 to kProgressMax
        bool begun = false; // its update has begun: the clock runs
        // The update's clock, as the window's: from "Update" to the outcome.
        std::string clock = "00:00";
        // The image's bytes the controller has taken, of all that go to it;
        // a total of 0 is not known yet.
        std::uint64_t bytesSent = 0;
        std::uint64_t bytesTotal = 0;
        // What the download still takes at the pace it has had, once that can be told.
        std::optional<std::chrono::seconds> left;
    };

    void SetStep(SessionPhase phase, int position);
    // The connected controller takes `bytes` in all.
    void SetTotal(std::uint64_t bytes);
    // The controller has taken `bytes` of them.
    void SetSent(std::uint64_t bytes);
    void Begin();
    void Decide();
    State Now() const;

private:
    const UnitIdentity m_identity;
    const std::string m_strName;
    const std::string m_strPrefix;
    mutable std::mutex m_mutex;
    SessionPhase m_phase = SessionPhase::StartUp;
    int m_nPosition = 0;
    std::uint64_t m_nBytesSent = 0;
    std::uint64_t m_nBytesTotal = 0;
    std::optional<Clock::time_point> m_begun;
    std::optional<Clock::time_point> m_decided;
    std::optional<Clock::time_point> m_firstSent; // when the first data report was taken
    std::optional<Clock::time_point> m_lastSent;
    std::uint64_t m_nFirstSent = 0;
};

// The lines a terminal redraws in place.
class CScreen final : public CWriter::IScreen {
public:
    // Below this width nothing is redrawn: the steps go as plain lines, as
    // for a log, which a narrow terminal may wrap as it likes.
    static constexpr std::size_t kNarrowest = 40;

    explicit CScreen(bool board) : m_bBoard(board) {}

    void Show(const CUnitView& unit);
    void Hide(const CUnitView& unit);
    // Nothing is drawn while a question or a box waits for its answer.
    void Suspend();
    void Resume();
    // Whether lines are redrawn at the terminal's width as it is now.
    static bool Drawing();
    // The terminal's size now, with COLUMNS and LINES, then 80 by 24, for
    // what it does not say.
    static TerminalSize Size();

    std::string Lines() override;

    // "data    [#########.......]  45%  59/128 KiB  00:07  9 s left": the
    // step, the bar, the percentage, the bytes, the clock and the time left,
    // in at most `columns` - 1 columns (a line that reaches the last column
    // wraps on some terminals): what does not fit is left out, the clock
    // first, then the bytes, then the time left. During the restart the
    // words say what it waits for. `word` replaces the step's word.
    static std::string BarLine(const CUnitView::State& state, std::size_t columns,
                               std::optional<std::string_view> word = std::nullopt);

    struct BoardUnit {
        std::string name; // made safe for a terminal
        std::string port;
        CUnitView::State state;
    };
    // The board: a line per unit, name and port in columns of one width and
    // cut where they must be, each line within `size.columns` - 1 columns,
    // and at most `size.rows` - 2 lines, so that the lines moved back over
    // are all on the screen; the units beyond them are counted on the last.
    static std::string BoardLines(const std::vector<BoardUnit>& units, TerminalSize size);

private:
    const bool m_bBoard;
    std::mutex m_mutex;
    std::vector<const CUnitView*> m_units;
    int m_nSuspended = 0;
};

} // namespace qx17
