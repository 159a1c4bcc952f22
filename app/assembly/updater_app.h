// CQX17UpdaterApp: what every front end does before its window opens. It holds
// the program's arguments, picks the device link from the environment, puts
// the trace's decorator over it when a trace is kept, and starts the dialog;
// the front end builds the window, runs it until it closes, and the program
// ends with it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/assembly/platform_choice.h"
#include "app/dialog/updater_dialog.h"
#include "app/support/support_trace.h"
#include "trace/tracing_platform.h"
#include "trace/trace_writer.h"

namespace qx17 {

// The link of one unit of several that run side by side, each on a session
// of its own: the platform its session is made with (the trace's view of the
// unit, whose transfers carry its number) and what tells the trace that
// session's steps (null when no trace is kept).
struct UnitLink {
    std::shared_ptr<IHidPlatform> platform;
    std::unique_ptr<ISessionObserver> tracePhases;
};

class CQX17UpdaterApp {
public:
    // `args` as the program received them, argv[0] first.
    explicit CQX17UpdaterApp(std::vector<std::string> args);

    // Picks the HID platform (QX17_DEVICE, QX17_SIM_SCRIPT). Returns false, with
    // the reason in `error`, for a setting that names no usable platform; the
    // program must not open its window then.
    bool InitInstance(std::string& error);

    // From now on every transfer goes to `writer`, whose header names
    // `program`: Platform() becomes the picked platform seen through the
    // trace's decorator. Call once, after InitInstance succeeded.
    void StartTrace(std::shared_ptr<CTraceWriter> writer, std::string_view program);
    // The trace kept; null when none is.
    const std::shared_ptr<CTracingPlatform>& Trace() const { return m_trace; }

    // The platform InitInstance picked (through the trace, once one is kept);
    // null before InitInstance succeeded.
    const std::shared_ptr<IHidPlatform>& Platform() const { return m_platform; }
    bool Simulated() const { return m_choice.simulated; }

    // Start-up of `dialog` with the program's arguments, told whether the link
    // is simulated; the trace, when one is kept, is told its session's steps
    // and is offered by its "Save log...". For a dialog made with Platform().
    // Returns OnInitDialog's result.
    bool StartDialog(CQX17UpdaterDlg& dialog) const;
    // The same for a session that no dialog shows, made with Platform().
    // Returns its StartUp's result.
    bool StartSession(CUpdateSession& session) const;

    // For units that run side by side: the link of unit `unit` (the unit's
    // number in the records, from 1), and the start-up of a session made with
    // its platform, whose steps the trace is then told.
    UnitLink LinkOfUnit(unsigned unit) const;
    bool StartSession(CUpdateSession& session, const UnitLink& link) const;
    // For units that come one after another on one session (a station): the
    // transfers of the connections opened from now on carry `unit`.
    void TraceUnit(unsigned unit) const;

private:
    bool StartSession(CUpdateSession& session, ISessionObserver* tracePhases) const;

    std::vector<std::string> m_args;
    HidPlatformChoice m_choice;
    std::shared_ptr<IHidPlatform> m_platform;
    std::shared_ptr<CTracingPlatform> m_trace;
    std::unique_ptr<CTracePhases> m_tracePhases; // the steps of the sessions made with Platform()
};

} // namespace qx17
