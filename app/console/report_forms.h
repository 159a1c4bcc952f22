// The forms of CReport (report.h): each turns what a run says into what one
// kind of reader takes. Inside the console library only.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/console/report.h"
#include "app/console/writer.h"

namespace qx17 {

// One unit as the forms show it: who it is, and the step, the position and
// the clock its session's events last gave. The unit's threads write it, the
// writer's thread reads it for the terminal.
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
    };

    void SetStep(SessionPhase phase, int position);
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
    std::optional<Clock::time_point> m_begun;
    std::optional<Clock::time_point> m_decided;
};

// The lines a terminal redraws in place: the bar of the unit being updated,
// or, where units run side by side, the board with a line per running unit.
class CScreen final : public CWriter::IScreen {
public:
    // The widths the bar has always had; the board's leaves room for the name.
    static constexpr std::size_t kBarWidth = 40;
    static constexpr std::size_t kBoardBarWidth = 20;

    explicit CScreen(bool board) : m_bBoard(board) {}

    void Show(const CUnitView& unit);
    void Hide(const CUnitView& unit);
    // Nothing is drawn while a question or a box waits for its answer.
    void Suspend();
    void Resume();

    std::string Lines() override;
    // "[#######.............]  35%  00:04": the bar of `width`, the
    // percentage and the clock; the board's lines hold the same.
    static std::string Bar(const CUnitView::State& state, std::size_t width);

private:
    const bool m_bBoard;
    std::mutex m_mutex;
    std::vector<const CUnitView*> m_units;
    int m_nSuspended = 0;
};

class IUnitForm {
public:
    virtual ~IUnitForm() = default;
    virtual void StartedUp(const CUpdateSession& /*session*/) {}
    virtual void Log(const std::string& /*text*/) {}
    virtual void Box(const std::string& /*caption*/, const std::string& /*text*/) {}
    // The step or the position changed; the position never goes down.
    virtual void Progress(SessionPhase /*phase*/, int /*position*/) {}
    virtual void ConnectEnded(const ConnectResult& /*result*/) {}
    virtual void Connected(const RunOutcome& /*outcome*/) {}
    virtual void Note(const std::string& /*text*/) {}
    virtual void Ended(const RunOutcome& /*outcome*/) {}
};

class IRunForm {
public:
    virtual ~IRunForm() = default;
    // The form of one unit; null where this form says nothing of units.
    virtual std::unique_ptr<IUnitForm> Unit(CUnitView& unit) = 0;
    // The form is in place among the run's forms: its first words.
    virtual void Begin() {}
    virtual void Error(ErrorKind /*kind*/, const std::string& /*message*/, bool /*commandLine*/) {}
    virtual void Note(const std::string& /*text*/, bool /*withJson*/) {}
    virtual void Say(std::string_view /*type*/, const JsonObject& /*fields*/, const std::string& /*text*/) {}
    // An `error` of `kind` that names the controllers a person chooses from.
    virtual void Choices(ErrorKind /*kind*/, const std::string& /*message*/,
                         const std::vector<FoundController>& /*controllers*/)
    {
    }
    virtual void StartWaiting(const Waiting& /*waiting*/) {}
    virtual void Record(const RunOutcome& /*outcome*/, const std::string& /*time*/, const UnitCounts& /*counts*/) {}
    virtual void Summary(const std::string& /*line*/, const UnitCounts& /*counts*/, Ending /*ending*/) {}
    virtual void Result(const RunOutcome& /*outcome*/) {}
};

std::unique_ptr<IRunForm> MakeJsonForm(Channel out, Channel err);
// `screen` is null unless standard error is a terminal that redraws lines.
std::unique_ptr<IRunForm> MakeTextForm(const CReport::Setup& setup, Channel out, Channel err, CScreen* screen,
                                       std::function<void()> flush);
std::unique_ptr<IRunForm> MakeLogForm(Channel log);

} // namespace qx17
