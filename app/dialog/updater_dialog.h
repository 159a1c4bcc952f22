// CQX17UpdaterDlg: the dialog's face of an update session. It keeps the
// dialog's handlers and their rules for the buttons, the bar, the clock and
// the title, and turns the session's events into calls of its window port.
// The update itself is the session's (session/update_session.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "session/update_session.h"
#include "app/support/support_log.h"
#include "trace/trace_writer.h"
#include "app/dialog/window_port.h"

namespace qx17 {

using DialogTimings = SessionTimings;

class CQX17UpdaterDlg : private ISessionObserver {
public:
    // `window` is used by the update worker too: the window must carry out
    // calls from other threads on its own thread.
    CQX17UpdaterDlg(IWindowPort& window, std::shared_ptr<IHidPlatform> platform,
                    const CResourceStore& resources = CResourceStore::Embedded(), DialogTimings timings = {});
    // Waits for a worker that is still finishing. A window that destroys the
    // dialog on its own thread must first run its loop until WorkerRunning()
    // is false (or drop the worker's calls from then on): the worker cannot
    // return while it waits for the window.
    ~CQX17UpdaterDlg() override;
    CQX17UpdaterDlg(const CQX17UpdaterDlg&) = delete;
    CQX17UpdaterDlg& operator=(const CQX17UpdaterDlg&) = delete;

    // After the final line and box of a failed "Connect" or update, the log
    // gets the plain reason and the next step, and what the controller was
    // left with, as a person at a window needs them. Off by default: the
    // console window's log is what scripts read, the dialog's lines alone.
    void ExplainFailures(bool explain) { m_bExplainFailures = explain; }
    // After a successful "Connect"'s "Current version" line, the log names
    // the controller it reached (serial, port, device) and how the firmware
    // the program carries stands to the controller's, as the console program
    // says it on standard error. Off by default, for the same reason.
    void NameTheController(bool name) { m_bNameTheController = name; }

    // Marks the link as the simulated controller: the log says so and the title
    // ends in " (simulated)". Call before OnInitDialog.
    void SetSimulatedController(bool simulated) { m_session.SetSimulatedController(simulated); }

    // Start-up with the program's arguments (argv[0] first). Returns false when a
    // load failed; the window opens all the same.
    bool OnInitDialog(const std::vector<std::string>& args);
    // Both end the dialog through the window, except while an update runs.
    void OnOK();
    void OnCancel();
    void OnTimer(int timerId);
    void OnBnClickedConnect();
    // Starts the update worker. "Update" is never enabled while the previous
    // worker has not returned (its closing box still open), so a press then
    // is refused. When no thread can be started, logs why and leaves the
    // buttons as they were.
    void OnBnClickedUpdate();

    void AddLog(const std::wstring& text);

    // Everything the window has shown, each line and box with its time, in the
    // form a person sends to a support desk (the windows' "Copy log" and
    // "Save log...").
    const CSupportLog& SupportLog() const { return m_supportLog; }
    // The trace of this window's session, kept in memory (the application
    // gives it: CQX17UpdaterApp::StartDialog), which "Save log..." writes
    // beside the log.
    void KeepTrace(std::shared_ptr<const CTraceWriter> trace) { m_trace = std::move(trace); }
    // "Save log...": the support log to `path`, and where a trace is kept, the
    // trace beside it (TracePathBeside). False when either could not be
    // written whole, with that file in `failed` and the system's reason in
    // `error`.
    bool SaveLog(const std::filesystem::path& path, std::filesystem::path& failed, std::string& error) const;

    CUpdateSession& Session() { return m_session; }
    const CUpdateSession& Session() const { return m_session; }

    bool IsUpdating() const { return m_session.IsUpdating(); }
    bool WorkerRunning() const { return m_session.WorkerRunning(); }
    // Blocks until a running worker has returned. On the window's thread call it
    // only once WorkerRunning() is false, or the worker's next call to the
    // window can never be carried out.
    void WaitForWorker() { m_session.WaitForUpdate(); }

    // Read-only views of the session, for front ends and tests.
    DeviceVariant ConnectedVariant() const { return m_session.ConnectedVariant(); }
    bool BinVerified() const { return m_session.BinVerified(); }
    bool DebugSwitch() const { return m_session.DebugSwitch(); }
    bool SimulatedController() const { return m_session.SimulatedController(); }
    ConnectOutcome LastConnectOutcome() const { return m_session.LastConnect().outcome; }
    UpdateOutcome LastUpdateOutcome() const { return m_session.LastUpdateOutcome(); }
    const CDescriptorTable& Descriptors() const { return m_session.Descriptors(); }
    const CBinBuffer& Image(DeviceVariant variant) const { return m_session.Image(variant); }
    const CHIDDevice& Link() const { return m_session.Link(); }
    // The version the controller reported to the last successful "Connect".
    const std::wstring& ConnectedVersionText() const { return m_session.LastConnect().version; }
    // The version read back by the last update that completed; empty before.
    // Read it only when WorkerRunning() is false.
    std::wstring UpdatedVersionText() const { return m_session.LastUpdate().newVersion; }
    // Failed attempts of each exchange: the start code's in the last
    // "Connect", the others in the last update. Read them only when
    // WorkerRunning() is false.
    FailedAttemptCounts FailedAttempts() const;

protected:
    // Starts the update worker's thread running `body`, once: the session
    // keeps the thread for its life. Tests replace it to see how a failure to
    // start a thread is handled; it throws std::system_error then.
    virtual std::thread StartWorkerThread(std::function<void()> body);

private:
    // The session's events, as the window shows them.
    void OnLog(const std::wstring& line) override;
    void OnBox(const std::wstring& text) override;
    void OnProgressRange(int low, int high) override;
    void OnProgress(int position) override;
    void OnConnectEnded(const ConnectResult& result) override;
    void OnUpdateBegun() override;
    void OnUpdateDecided(const UpdateResult& result) override;
    void OnUpdateEnded(const UpdateResult& result) override;
    void OnWorkerReturned() override;

    // A line of the dialog's own (not the session's), to the window's log and
    // the support log.
    void AddOwnLine(const std::string& text);

    // "Update" is the one button whose state a handler needs back; the dialog
    // keeps it instead of asking the window.
    void EnableUpdate(bool enable);

    IWindowPort& m_window;
    // Before the session, which reports to it to its last event.
    CSupportLog m_supportLog;
    std::shared_ptr<const CTraceWriter> m_trace;
    CUpdateSession m_session;
    std::atomic<bool> m_bUpdateEnabled{false};
    bool m_bExplainFailures = false; // set before start-up, read by the worker after
    bool m_bNameTheController = false; // set before start-up
    // A successful "Connect" whose "Update" waits for the previous worker to
    // return (OnConnectEnded).
    std::mutex m_heldMutex;
    bool m_bUpdateHeldBack = false; // under m_heldMutex
    std::atomic<std::uint32_t> m_dwStartTick{0};
};

} // namespace qx17
