// The text form, for a person at a terminal or a log that a pipe or a CI job
// keeps: the session's log on standard output, one line per log line as the
// window's list shows it; its boxes after the window's title, the notes, the
// unit lines and the summary on standard error. A terminal gets the bar (or,
// with units side by side, the board) redrawn in place; anything else a plain
// line at each step and at every tenth of the download, unless --quiet.
#include "app/console/report_forms.h"

#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include "app/console/terminal.h"
#include "app/support/controller_line.h"
#include "app/support/shown_text.h"
#include "session/phase_words.h"

namespace qx17 {

namespace {

constexpr const char* kProgram = "qx17-updater-cli: ";

class CTextForm;

class CTextUnitForm final : public IUnitForm {
public:
    CTextUnitForm(CTextForm& run, CUnitView& unit) : m_run(run), m_unit(unit) {}

    void Log(const std::string& text) override;
    void Box(const std::string& caption, const std::string& text) override;
    void Progress(SessionPhase phase, int position) override;
    void Connected(const RunOutcome& outcome) override;
    void Note(const std::string& text) override;
    void Ended(const RunOutcome& outcome) override;

private:
    void StepLine(const std::string& text);

    CTextForm& m_run;
    CUnitView& m_unit;
    std::optional<SessionPhase> m_phase;
    int m_nTenthsShown = 0;
};

class CTextForm final : public IRunForm {
public:
    CTextForm(const CReport::Setup& setup, Channel out, Channel err, CScreen* screen, std::function<void()> flush)
        : m_setup(setup)
        , m_out(out)
        , m_err(err)
        , m_screen(screen)
        , m_bTerminal(StandardErrorIsTerminal())
        , m_flush(std::move(flush))
    {
    }

    std::unique_ptr<IUnitForm> Unit(CUnitView& unit) override
    {
        return std::make_unique<CTextUnitForm>(*this, unit);
    }

    void Error(ErrorKind /*kind*/, const std::string& message, bool commandLine) override
    {
        m_err.Post(kProgram + message + (commandLine ? " (see --help)\n" : "\n"));
    }

    void Note(const std::string& text, bool /*withJson*/) override { m_err.Post(kProgram + text + "\n"); }

    void Say(std::string_view /*type*/, const JsonObject& /*fields*/, const std::string& text) override
    {
        m_out.Post(text);
    }

    void Choices(ErrorKind /*kind*/, const std::string& message,
                 const std::vector<FoundController>& controllers) override
    {
        std::string text = kProgram + message + ":";
        for (const FoundController& controller : controllers)
            text += "\n  " + DescribeController(controller);
        m_err.Post(text + "\n");
    }

    void StartWaiting(const Waiting& waiting) override
    {
        // A log has no one to tell; the JSON form has its object. Once a
        // unit has ended, the guidance says what to plug in next.
        if (!m_bTerminal || m_bGuided)
            return;
        const std::string at = waiting.device ? " at " + ShownSelection(*waiting.device) : "";
        const std::string limit = waiting.seconds ? "at most " + std::to_string(*waiting.seconds) + " s; " : "";
        std::string what;
        switch (waiting.what) {
        case WaitingFor::Controller:
            what = "a controller in its boot loader" + at + " (" + limit;
            break;
        case WaitingFor::NextUnit:
            what = "the next unit" + at + " (" + limit;
            break;
        case WaitingFor::Units:
            what = "units" + at + ", each updated as soon as it arrives (" + limit;
            break;
        }
        m_err.Post("Waiting for " + what + "Ctrl-C to stop)\n");
    }

    void Record(const RunOutcome& outcome, const std::string& /*time*/, const UnitCounts& counts) override
    {
        const std::string prefix = m_setup.several && outcome.unit ? outcome.unit->Tag() : "";
        // A unit's line is its result: it reaches standard error when
        // standard output has gone.
        m_out.Post(prefix + OutcomeLine(outcome) + "\n", nullptr, m_err);
        // A person at the terminal keeps count as the units go by.
        if (!m_bTerminal)
            return;
        m_err.Post(m_setup.runName + ": " + std::to_string(counts.completed) + " completed, " +
                   std::to_string(counts.failed) + " failed, " + std::to_string(counts.skipped) + " skipped\n");
        // What the person at the station does with the unit now: take it off,
        // or what its failure needs.
        const std::string unit = OutcomeUnit(outcome).Label();
        m_err.Post(outcome.failure ? "Next: " + unit + " failed: " + outcome.failure->advice + "\n"
                                   : "Next: remove " + unit + "\n");
        m_bGuided = true;
    }

    void UnitGone(const UnitIdentity& unit) override
    {
        if (!m_bTerminal)
            return;
        const std::string port = unit.port.empty() ? "" : " (port " + ShownSafely(unit.port) + ")";
        m_err.Post("Next: plug in the next unit" + port + "; Ctrl-C to stop\n");
    }

    void Summary(const std::string& line, const UnitCounts& /*counts*/, Ending /*ending*/) override
    {
        m_err.Post(line + "\n");
    }

    const CReport::Setup& Setup() const { return m_setup; }
    const Channel& Out() const { return m_out; }
    const Channel& Err() const { return m_err; }
    CScreen* Screen() const { return m_screen; }
    // The bar or the board is redrawn on standard error at its width now.
    bool Redrawn() const { return m_screen != nullptr && CScreen::Drawing(); }
    bool Terminal() const { return m_bTerminal; }

    // A box that waits for Enter: shown after everything before it, nothing
    // drawn over it, the update's worker held until the person has answered
    // (or the program was asked to end).
    void WaitForEnter(const std::string& box)
    {
        if (m_screen != nullptr)
            m_screen->Suspend();
        m_err.Post(box + "Press Enter to continue.");
        m_flush();
        while (!StandardInputLineReady()) {
            if (m_setup.stopWaiting && m_setup.stopWaiting())
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!(m_setup.stopWaiting && m_setup.stopWaiting()))
            SkipStandardInputLine();
        m_err.Post("\r\033[K");
        if (m_screen != nullptr)
            m_screen->Resume();
    }

private:
    const CReport::Setup& m_setup;
    const Channel m_out;
    const Channel m_err;
    CScreen* const m_screen;
    // Standard error is a terminal (whether or not it redraws lines).
    const bool m_bTerminal;
    // A unit's end has said what to do next. The run's own thread alone
    // tells of units' ends and waits.
    bool m_bGuided = false;
    const std::function<void()> m_flush;
};

void CTextUnitForm::Log(const std::string& text)
{
    // Log lines are dropped once standard output has gone: the update goes on.
    m_run.Out().Post(m_unit.Prefix() + ShownSafely(text) + "\n");
}

void CTextUnitForm::Box(const std::string& caption, const std::string& text)
{
    // The caption first, as a window's title bar shows it above the text.
    const std::string box = m_unit.Prefix() + ShownSafely(caption + ": " + text) + "\n";
    // Nobody closes a box for one of many units: it is shown and the unit goes on.
    if (m_run.Setup().waitForEnter && !m_run.Setup().several)
        m_run.WaitForEnter(box);
    else
        m_run.Err().Post(box);
}

void CTextUnitForm::StepLine(const std::string& text)
{
    m_run.Err().Post(m_unit.Prefix() + m_unit.Now().clock + " " + text + "\n");
}

void CTextUnitForm::Progress(SessionPhase phase, int position)
{
    // A terminal wide enough has the bar instead.
    if (m_run.Redrawn() || m_run.Setup().quiet)
        return;
    if (phase != m_phase) {
        m_phase = phase;
        // Reading the files and checking the image take no time worth a line.
        if (phase != SessionPhase::StartUp && phase != SessionPhase::Check)
            StepLine(std::string(PhaseDoing(phase)));
        m_nTenthsShown = 0;
    }
    if (phase != SessionPhase::Data)
        return;
    const int tenths = position * 10 / kProgressMax;
    if (tenths <= m_nTenthsShown)
        return;
    m_nTenthsShown = tenths;
    StepLine(std::string(PhaseDoing(phase)) + ": " + std::to_string(tenths * 10) + "%");
}

void CTextUnitForm::Connected(const RunOutcome& outcome)
{
    // On standard error: standard output stays the dialog's log.
    m_run.Err().Post(m_unit.Prefix() +
                     ControllerLine({outcome.serial, outcome.port, outcome.node}, outcome.oldVersion,
                                    outcome.firmwareVersion) +
                     "\n");
}

void CTextUnitForm::Note(const std::string& text)
{
    m_run.Err().Post(kProgram + m_unit.Prefix() + text + "\n");
}

void CTextUnitForm::Ended(const RunOutcome& outcome)
{
    // One unit at a time: its last bar stays, as a line of its own, with
    // the step where it stopped, or "done".
    if (m_run.Redrawn() && !m_run.Setup().several) {
        const CUnitView::State state = m_unit.Now();
        const auto word = outcome.status == CRunStatus::Kind::Completed ? std::optional<std::string_view>("done") : std::nullopt;
        if (state.begun)
            m_run.Err().Post(CScreen::BarLine(state, CScreen::Size().columns, word) + "\n");
    }
    // Standard output stays the dialog's log; the explanation follows the box.
    if (outcome.failure)
        Note(FailureLine(*outcome.failure));
}

} // namespace

std::unique_ptr<IRunForm> MakeTextForm(const CReport::Setup& setup, Channel out, Channel err, CScreen* screen,
                                       std::function<void()> flush)
{
    return std::make_unique<CTextForm>(setup, out, err, screen, std::move(flush));
}

} // namespace qx17
