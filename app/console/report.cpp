/*
 * Hands each event of a run to a list of forms, which turn it into output through writers shared
 * between them. CReport builds the run's messages and passes them down its list; CUnitReport does
 * the same for one unit, with unit forms it gathers from the run's forms when it is made. Session
 * progress is first scaled and filtered, so that the unit's view and its forms hear the same
 * rising position. The log has to be opened before units are made, or their events don't reach it.
 * Writers finish their work later, so whatever needs the text to be out flushes first.
 */
#include "app/console/report.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "app/console/log_file.h"
#include "app/console/report_forms.h"
#include "app/console/terminal.h"
#include "app/dialog/dialog_layout.h"
#include "app/dialog/window_port.h"
#include "app/support/shown_text.h"
#include "descriptor/string_util.h"
#include "protocol/data_walk.h"
#include "session/phase_words.h"

namespace qx17 {

namespace {

// Each in its enum's order.
constexpr std::array<std::string_view, 3> kWaitingWords{"controller", "next-unit", "units"};
constexpr std::array<std::string_view, 9> kErrorWords{
    "usage", "setting", "platform", "several-controllers", "timed-out", "no-device", "record", "log", "trace"};
constexpr std::array<std::string_view, 7> kEndingWords{
    "all-ended", "interrupted", "timed-out", "no-device", "several-controllers", "platform-error", "record-error"};
// Each table's size is checked against the value named here, which has to stay the enum's last one
// when the enum grows. The order of the words is not checked.
static_assert(kWaitingWords.size() == static_cast<std::size_t>(WaitingFor::Units) + 1);
static_assert(kErrorWords.size() == static_cast<std::size_t>(ErrorKind::Trace) + 1);
static_assert(kEndingWords.size() == static_cast<std::size_t>(Ending::RecordError) + 1);

} // namespace

std::string_view WaitingWord(WaitingFor what)
{
    // at() throws std::out_of_range for a value outside the table. The view points to a string
    // literal, so the caller can keep it.
    return kWaitingWords.at(static_cast<std::size_t>(what));
}

std::string_view ErrorWord(ErrorKind kind)
{
    return kErrorWords.at(static_cast<std::size_t>(kind));
}

std::string_view EndingWord(Ending ending)
{
    return kEndingWords.at(static_cast<std::size_t>(ending));
}

// ---- The run's report ------------------------------------------------------------

CReport::CReport(Setup setup) : m_setup(std::move(setup))
{
    // Out() and Err() hand out raw pointers to the writers, so both writers are settled before a
    // form or the screen asks for a channel.
    m_outWriter = std::make_unique<CWriter>();
    if (!StandardOutputAndErrorAreOnePlace())
        m_errWriter = std::make_unique<CWriter>();
    if (m_setup.json) {
        // With JSON the screen is not made even on a terminal; m_screen stays null, which is why
        // its users test it.
        m_forms.push_back(MakeJsonForm(Out(), Err()));
        return;
    }
    if (m_setup.statusLine && StandardErrorIsTerminal()) {
        m_screen = std::make_unique<CScreen>(m_setup.several);
        Err().writer->SetScreen(StandardError(), *m_screen);
    }
    // The callback holds `this`, which stays good because a CReport can't be copied. It asks
    // Writers() at each call, so it also flushes a log opened later.
    m_forms.push_back(MakeTextForm(m_setup, Out(), Err(), m_screen.get(), [this] { Flush(); }));
}

// Ends the writers by hand while m_forms still exists. Left to the order of the members, the forms
// would go first, and the failure callback set in OpenLog, which calls Error, would find no form
// to tell.
CReport::~CReport()
{
    // The log's writer first: a failure it meets is still said on the others.
    m_logWriter.reset();
    m_outWriter.reset();
    m_errWriter.reset();
}

Channel CReport::Out() const
{
    return {m_outWriter.get(), &StandardOutput()};
}

Channel CReport::Err() const
{
    // Only the writer is shared, not the destination: text for standard error still names that
    // stream, but waits in line with the text for standard output.
    return {m_errWriter ? m_errWriter.get() : m_outWriter.get(), &StandardError()};
}

std::vector<CWriter*> CReport::Writers() const
{
    // A shared writer is listed once. The list is made anew for each call, so the log's writer is
    // in it as soon as OpenLog has made it.
    std::vector<CWriter*> writers{m_outWriter.get()};
    if (m_errWriter)
        writers.push_back(m_errWriter.get());
    if (m_logWriter)
        writers.push_back(m_logWriter.get());
    return writers;
}

bool CReport::OpenLog(const std::string& path, std::string& error)
{
    // On failure the forms are left as they were and m_log is null, so the run can go on without a
    // log and LogFailure() returns an empty text.
    m_log = CLogFile::Open(path, error);
    if (!m_log)
        return false;
    // Set before the first write, so that a failure there is heard too. The path is captured by
    // value because the callback outlives this call.
    m_log->OnFailure([this, path](const std::string& reason) {
        // On the log's own writer, after whatever made the form list; what
        // the log's form says of it goes nowhere.
        Error(ErrorKind::Log,
              "can't write the log file '" + ShownSafely(path) + "': " + reason + "; the run goes on without it");
    });
    m_logWriter = std::make_unique<CWriter>();
    // In front, so that the log hears each event first and front() below finds it. A CUnitReport
    // gathers its forms when it is made, so one made before this point has no log form.
    m_forms.insert(m_forms.begin(), MakeLogForm({m_logWriter.get(), m_log.get()}));
    // Only now: a first write that fails is told by the forms, which must
    // all be in place.
    m_forms.front()->Begin();
    return true;
}

void CReport::Each(const std::function<void(IRunForm&)>& call)
{
    // The forms are called one after another before this returns, which lets the callers' lambdas
    // capture their arguments by reference.
    for (const auto& form : m_forms)
        call(*form);
}

void CReport::Error(ErrorKind kind, const std::string& message, bool commandLine)
{
    Each([&](IRunForm& form) { form.Error(kind, message, commandLine); });
}

void CReport::Note(const std::string& text, bool withJson)
{
    Each([&](IRunForm& form) { form.Note(text, withJson); });
}

void CReport::Say(std::string_view type, const JsonObject& fields, const std::string& text)
{
    Each([&](IRunForm& form) { form.Say(type, fields, text); });
}

namespace {

constexpr const char* kPickOne = "pick one with --device (its node, its port path or serial:NUMBER)";

} // namespace

void CReport::Several(const std::vector<FoundController>& controllers, const std::optional<std::string>& device)
{
    const std::string count = std::to_string(controllers.size()) + " controllers";
    // The brackets around the choice let both beginnings share the ending. Without a device and
    // with two controllers it reads "2 controllers are present; pick one with ...".
    const std::string message = (device ? "--device " + ShownSafely(*device) + " matches " + count
                                        : count + " are present") +
                                "; " + kPickOne + "; nothing was touched";
    Each([&](IRunForm& form) { form.Choices(ErrorKind::SeveralControllers, message, controllers); });
}

void CReport::NoneMatches(const std::string& device, const std::vector<FoundController>& present)
{
    // One controller gives "matches none of the one controller present", three give "matches none
    // of the 3 controllers present".
    const std::string those =
        present.size() == 1 ? "the one controller" : "the " + std::to_string(present.size()) + " controllers";
    std::string message = "--device " + ShownSelection(device) + " matches none of " + those + " present; " + kPickOne;
    // A serial number typed as it is on the label lacks only its prefix.
    if (std::ranges::any_of(present, [&device](const FoundController& found) {
            // Controllers without a serial number are passed over; otherwise an empty `device`
            // would equal their empty text and bring up the hint.
            return !found.interface.serialNumber.empty() && found.interface.serialNumber == device;
        }))
        message += "; a serial number goes after serial: (--device serial:" + ShownSelection(device) + ")";
    Each([&](IRunForm& form) { form.Choices(ErrorKind::NoDevice, message, present); });
}

void CReport::StartWaiting(const Waiting& waiting)
{
    Each([&](IRunForm& form) { form.StartWaiting(waiting); });
}

// The caller owns the result, which keeps references to this report and to `session`; both have to
// outlive it.
std::unique_ptr<CUnitReport> CReport::Unit(const UnitIdentity& identity, const CUpdateSession& session)
{
    return std::make_unique<CUnitReport>(identity, m_setup.several, session, *this);
}

void CReport::Record(const RunOutcome& outcome, const std::string& time, const UnitCounts& counts)
{
    Each([&](IRunForm& form) { form.Record(outcome, time, counts); });
}

void CReport::UnitGone(const UnitIdentity& unit)
{
    Each([&](IRunForm& form) { form.UnitGone(unit); });
}

void CReport::Summary(const UnitCounts& counts, Ending ending)
{
    // For a run named "Station" with 3 completed, 1 failed, 0 skipped and 2 not started: "Station
    // ended (timed-out): 6 units, 3 completed, 1 failed, 0 skipped, 2 not started".
    const std::string line = m_setup.runName + " ended (" + std::string(EndingWord(ending)) +
                             "): " + std::to_string(counts.Units()) + " units, " + std::to_string(counts.completed) +
                             " completed, " + std::to_string(counts.failed) + " failed, " +
                             std::to_string(counts.skipped) + " skipped, " + std::to_string(counts.notStarted) +
                             " not started";
    Each([&](IRunForm& form) { form.Summary(line, counts, ending); });
}

void CReport::Result(const RunOutcome& outcome)
{
    // Set before the forms are called, so ResultSaid() is true from the moment the result starts
    // on its way, not once it has been written.
    m_bResultSaid.store(true);
    Each([&](IRunForm& form) { form.Result(outcome); });
}

std::string CReport::LogFailure()
{
    if (!m_log)
        return {};
    // A write happens after the caller has moved on, so a failure may not be known until the
    // writer has caught up. OpenLog makes this writer whenever it keeps a log, so it is not null
    // here.
    m_logWriter->Flush();
    return m_log->Failure();
}

bool CReport::Confirm(const std::string& question)
{
    // The question comes after everything said before it, and nothing is
    // drawn over it while it waits.
    if (m_screen)
        m_screen->Suspend();
    Err().Post(question);
    Flush();
    // No line at all, as at the end of the input, becomes an empty answer, which counts as no.
    std::string answer = ReadStandardInputLine().value_or("");
    if (m_screen)
        m_screen->Resume();
    // Only the end is trimmed: "yes \r" becomes "yes", while " y" keeps its space and counts as
    // no. So does any spelling not listed below, such as "yEs".
    while (!answer.empty() && (answer.back() == '\r' || answer.back() == ' '))
        answer.pop_back();
    return answer == "y" || answer == "Y" || answer == "yes" || answer == "Yes" || answer == "YES";
}

void CReport::Flush()
{
    for (CWriter* writer : Writers())
        writer->Flush();
}

bool CReport::FlushFor(std::chrono::milliseconds limit)
{
    // One deadline serves all the writers. With a limit of 500 ms, a first writer that takes 200
    // ms leaves 300 ms for the next.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool all = true;
    for (CWriter* writer : Writers()) {
        // Rounded up, so that a last fraction of a millisecond still counts as 1 ms and not as no
        // time.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Past the deadline the time left is negative and is raised to 0. The call stands before
        // `&&`, so each writer is asked even after an earlier one ran out of time.
        all = writer->FlushFor(std::max(left, std::chrono::milliseconds(0))) && all;
    }
    return all;
}

// ---- A unit's report -------------------------------------------------------------

CUnitReport::CUnitReport(const UnitIdentity& identity, bool tagged, const CUpdateSession& session, CReport& report)
    : m_report(report), m_session(session), m_view(std::make_unique<CUnitView>(identity, tagged))
{
    // The order of the run's forms is kept, and a form that returns null takes no part in this
    // unit.
    for (const auto& form : report.m_forms) {
        if (std::unique_ptr<IUnitForm> unit = form->Unit(*m_view))
            m_forms.push_back(std::move(unit));
    }
    if (report.m_screen)
        report.m_screen->Show(*m_view);
}

CUnitReport::~CUnitReport()
{
    // The screen was handed the view by reference, so it must let go before m_view is destroyed.
    // This covers a unit whose Ended was not called; for the others Hide runs a second time.
    if (m_report.m_screen)
        m_report.m_screen->Hide(*m_view);
}

void CUnitReport::OnLog(const std::wstring& line)
{
    const std::string text = WideToUtf8(line);
    for (const auto& form : m_forms)
        form->Log(text);
}

void CUnitReport::OnBox(const std::wstring& text)
{
    // A window's title before start-up has named it is its template's.
    const std::wstring title =
        m_bTitled ? m_session.Title() : m_session.MarkedTitle(std::wstring(kMainDialog.caption));
    const std::string caption = WideToUtf8(BoxCaption(title));
    const std::string shown = WideToUtf8(text);
    for (const auto& form : m_forms)
        form->Box(caption, shown);
}

// The one place where the phase and position change, so the fields, the view and the forms agree.
// It doesn't check that the position rises: OnPhase passes the current one or the maximum, and
// OnProgress only a higher one.
void CUnitReport::Step(SessionPhase phase, int position)
{
    m_phase = phase;
    m_nPosition = position;
    m_view->SetStep(phase, position);
    for (const auto& form : m_forms)
        form->Progress(phase, position);
}

void CUnitReport::OnPhase(SessionPhase phase)
{
    // The data's last report brings the bar to its end; should its position
    // have stopped short, the step after the data says that it got there.
    if (phase == SessionPhase::Version && m_phase == SessionPhase::Data && m_nPosition < kProgressMax)
        Step(SessionPhase::Data, kProgressMax);
    // Reads the position again after the step above. If the data stopped at 998, the forms hear
    // Data at 1000 and then Version at 1000.
    Step(phase, m_nPosition);
}

void CUnitReport::OnProgressRange(int low, int high)
{
    // The position already shown stays. Under a new range, nothing is told until the scaled
    // position passes it.
    m_nLow = low;
    m_nHigh = high;
}

void CUnitReport::OnProgress(int position)
{
    // Each position is one data report the controller has taken.
    m_view->SetSent(++m_nReportsTaken * kDataPayloadLength);
    // An empty range would divide by zero below, and std::clamp needs a low end that is not above
    // the high one. The report has been counted as sent by then.
    if (m_nHigh <= m_nLow)
        return;
    // A bar shows a position beyond its range at its end.
    const long long done = std::clamp(position, m_nLow, m_nHigh) - m_nLow;
    // Multiplied as long long, so a wide range doesn't overflow, and rounded down. With a range of
    // 0 to 8192, positions 4096 to 4104 all give 500, and 4105 gives 501.
    const auto shown = static_cast<int>(done * kProgressMax / (m_nHigh - m_nLow));
    // 8192 data reports move the bar over 1000 places: only a move is news.
    if (shown > m_nPosition)
        Step(m_phase, shown);
}

void CUnitReport::OnConnectEnded(const ConnectResult& result)
{
    // Only a connected result sets the total, from the sections for its variant; otherwise the
    // view keeps what it had. Total and sent are both counted as reports times kDataPayloadLength,
    // so they can be compared.
    if (result.outcome == ConnectOutcome::Connected) {
        std::uint64_t reports = 0;
        for (const BinSection& section : m_session.Descriptors().m_sections.at(static_cast<std::size_t>(result.variant)))
            reports += DataReportCount(section);
        m_view->SetTotal(reports * kDataPayloadLength);
    }
    for (const auto& form : m_forms)
        form->ConnectEnded(result);
}

void CUnitReport::OnUpdateBegun()
{
    // OnProgress counts up from here, so reports of an earlier update don't add to what this one
    // has sent.
    m_nReportsTaken = 0;
    m_view->Begin();
}

void CUnitReport::OnUpdateDecided(const UpdateResult& /*result*/)
{
    m_view->Decide();
}

void CUnitReport::StartedUp(bool titled)
{
    // When false, OnBox goes on using the main dialog's own caption instead of asking the session
    // for its title.
    m_bTitled = titled;
    for (const auto& form : m_forms)
        form->StartedUp(m_session);
}

void CUnitReport::Connected(const RunOutcome& outcome)
{
    for (const auto& form : m_forms)
        form->Connected(outcome);
}

void CUnitReport::Note(const std::string& text)
{
    for (const auto& form : m_forms)
        form->Note(text);
}

void CUnitReport::Ended(const RunOutcome& outcome)
{
    // Taken off the screen first, so the closing words are said when the unit's view is no longer
    // shown.
    if (m_report.m_screen)
        m_report.m_screen->Hide(*m_view);
    for (const auto& form : m_forms)
        form->Ended(outcome);
}

} // namespace qx17
