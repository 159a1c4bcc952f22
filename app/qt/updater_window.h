// CUpdaterWindow: the updater's Qt window. It builds the main dialog's controls,
// owns the CQX17UpdaterDlg that drives them, and carries out the window port's
// calls on its own thread, also when the update worker makes them.
#pragma once

#include <QDialog>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <type_traits>

#include "app/dialog_layout.h"
#include "app/updater_dialog.h"
#include "app/window_call_queue.h"
#include "app/window_port.h"

class QLabel;
class QMessageBox;
class QListWidget;
class QProgressBar;
class QPushButton;
class QTimer;

namespace qx17 {

class CUpdaterWindow : public QDialog, public IWindowPort {
    Q_OBJECT

public:
    // Builds the window and the dialog logic over `platform`. `resources` must
    // outlive the window.
    explicit CUpdaterWindow(std::shared_ptr<IHidPlatform> platform,
                            const CResourceStore& resources = CResourceStore::Embedded(), DialogTimings timings = {},
                            QWidget* parent = nullptr);
    // Waits for a worker that is still finishing, serving its calls meanwhile.
    ~CUpdaterWindow() override;
    CUpdaterWindow(const CUpdaterWindow&) = delete;
    CUpdaterWindow& operator=(const CUpdaterWindow&) = delete;

    CQX17UpdaterDlg& Dialog() { return *m_dialog; }
    // The control with that ID; never null for the IDs of the template.
    QWidget* Control(ControlId id) const;

    // Blocks until the dialog's worker has returned while still carrying out the
    // calls it makes to this window, so that it cannot wait on us forever.
    void WaitForWorkerServingCalls();

    // Size of a rectangle given in dialog units, in pixels of the window's font.
    QRect DialogUnitsToPixels(int x, int y, int width, int height) const;

    // IWindowPort
    void AppendLog(const std::wstring& line) override;
    void EnableControl(ControlId id, bool enable) override;
    bool IsControlEnabled(ControlId id) override;
    void SetProgressRange(int low, int high) override;
    void SetProgressPos(int pos) override;
    void SetControlText(ControlId id, const std::wstring& text) override;
    void SetTitle(const std::wstring& title) override;
    std::wstring GetTitle() override;
    void SetIcon(int iconId) override;
    void MessageBox(const std::wstring& text, const std::wstring& caption) override;
    void SetTimer(int id, unsigned periodMs) override;
    void KillTimer(int id) override;
    std::uint32_t TickCount() override;
    void EndDialog(int result) override;

    // Enter, Esc and the close box reach the dialog's OnOK and OnCancel, which
    // refuse while an update runs and otherwise call EndDialog.
    void accept() override;
    void reject() override;

    // A termination signal (a session that logs out, Ctrl-C in the terminal
    // that started the program). Safe from any thread. What it does is the
    // ending rule's (app/ending_rule.h): outside an update the window closes
    // as Cancel closes it; during one it writes the rule's reason on standard
    // error, lets the update go on to its end, answers its closing box and
    // then closes. Later signals change nothing.
    void EndBySignal(int signal);
    // The signal that ended or is ending the window; 0 when none came.
    int EndingSignal() const { return m_nEndingSignal.load(); }
    // Whether an update was running when that signal came, and so set the
    // program's exit status.
    bool SignalWaitedForUpdate() const { return m_bSignalWaitedForUpdate; }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // Creates the controls of the main dialog's table, in its order, and places them.
    void BuildControls();
    QWidget* CreateControl(const ControlLayout& layout);
    void PlaceControl(QWidget* control, const DialogUnitRect& rect);

    // Runs `call` on the window's thread and returns its result; from another
    // thread the caller waits until it has run.
    template <typename Call>
    auto OnWindowThread(Call&& call) -> std::invoke_result_t<Call&>;
    // Runs `call` on the window's thread; from another thread it is queued
    // behind that thread's earlier calls and the caller goes on at once. For
    // the calls whose caller needs nothing back.
    void PostToWindowThread(std::function<void()> call);
    // On the window's thread: runs the calls queued by other threads.
    Q_INVOKABLE void DrainCalls();
    void ShowProgressPos(int pos);
    // On the window's thread: what EndBySignal asked for.
    void HandleEndingSignal();
    void CloseOnceUpdateEnded();

    QListWidget* m_listLog = nullptr;
    QPushButton* m_btnUpdate = nullptr;
    QProgressBar* m_progress = nullptr;
    QLabel* m_staticTime = nullptr;
    QPushButton* m_btnConnect = nullptr;
    std::map<int, QTimer*> m_timers;
    // Calls DrainCalls again when a held position becomes due.
    QTimer* m_drainTimer = nullptr;
    bool m_bEnding = false;
    std::atomic<int> m_nEndingSignal{0};
    bool m_bSignalHandled = false;
    bool m_bSignalWaitedForUpdate = false;
    QMessageBox* m_activeBox = nullptr; // the message box now shown, if any
    QTimer* m_endPoll = nullptr;
    // The worker's calls; it outlives the dialog, whose worker uses it.
    CWindowCallQueue m_calls;
    std::unique_ptr<CQX17UpdaterDlg> m_dialog;
};

} // namespace qx17
