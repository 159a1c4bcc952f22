// CUpdaterWindow: the updater's Qt window. It builds the main dialog's controls,
// owns the CQX17UpdaterDlg that drives them, and carries out the window port's
// calls on its own thread; the update worker's calls reach it through a
// CWindowHandOff over its CWindowCallQueue. The log list has a menu of its own
// ("Copy log", "Save log…") that hands out the dialog's support log.
#pragma once

#include <QDialog>
#include <QMessageBox>

#include <atomic>
#include <map>
#include <memory>

#include "app/dialog/dialog_layout.h"
#include "app/dialog/updater_dialog.h"
#include "app/dialog/window_call_queue.h"
#include "app/dialog/window_hand_off.h"
#include "app/dialog/window_port.h"

class QEventLoop;
class QFileDialog;
class QLabel;
class QMenu;
class QListWidget;
class QProgressBar;
class QPushButton;
class QTimer;

namespace qx17 {

class CUpdaterWindow : public QDialog, public CWindowHandOff {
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

    // Enter, Esc and the close box reach the dialog's OnOK and OnCancel, which
    // refuse while an update runs and otherwise call EndDialog.
    void accept() override;
    void reject() override;

    // A termination signal (a session that logs out, Ctrl-C in the terminal
    // that started the program). Safe from any thread. What it does is the
    // ending rule's (app/dialog/ending_rule.h): outside an update the window closes
    // as Cancel closes it; during one it writes the rule's reason on standard
    // error, lets the update go on to its end, answers its closing box and
    // then closes. Later signals change nothing.
    void EndBySignal(int signal);
    // The signal that ended or is ending the window; 0 when none came.
    int EndingSignal() const { return m_nEndingSignal.load(); }
    // Whether an update was running when that signal came, and so set the
    // program's exit status.
    bool SignalWaitedForUpdate() const { return m_bSignalWaitedForUpdate; }

    // The name "Save log…" offers, in the person's home folder.
    static constexpr const char* kLogFileName = "qx17-updater-log.txt";

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    // Opens the log list's menu on a right-click, the menu key or Shift+F10.
    bool eventFilter(QObject* watched, QEvent* event) override;

    // Asks where "Save log…" should write, offering `suggested`; an empty
    // string when the person cancelled. The system's save dialog; tests
    // answer in its place.
    virtual QString AskWhereToSaveLog(const QString& suggested);

private:
    // Creates the controls of the main dialog's table, in its order, and places them.
    void BuildControls();
    QWidget* CreateControl(const ControlLayout& layout);
    void PlaceControl(QWidget* control, const DialogUnitRect& rect);
    void BuildLogMenu();
    // Where the log menu opens when the keyboard asked for it: beside the
    // selected line, which is where the person's eyes are.
    QPoint LogMenuPlaceForKeyboard() const;
    // The menu's commands, on the window's thread; the support log guards
    // itself, so both work while the worker adds to it.
    void CopyLog();
    void SaveLog();

    // The window port's calls carried out on the controls; the window's
    // thread only (the hand-off brings other threads' calls there).
    class CControls final : public IWindowPort {
    public:
        explicit CControls(CUpdaterWindow& window)
            : m_window(window)
        {
        }

        void AppendLog(const std::wstring& line) override;
        void EnableControl(ControlId id, bool enable) override;
        void SetProgressRange(int low, int high) override;
        void SetProgressPos(int pos) override;
        void SetControlText(ControlId id, const std::wstring& text) override;
        void SetTitle(const std::wstring& title) override;
        std::wstring GetTitle() override;
        void SetIcon(int iconId) override;
        void MessageBox(const std::wstring& text, const std::wstring& caption) override;
        void SetTimer(int id, unsigned periodMs) override;
        void KillTimer(int id) override;
        // The system's steady clock: any thread may read it.
        std::uint32_t TickCount() override;
        void EndDialog(int result) override;

    private:
        CUpdaterWindow& m_window;
    };

    // Shows a box with OK and waits until it is closed; a signal that ends
    // the program closes it too.
    void ShowBox(QMessageBox::Icon icon, const QString& caption, const QString& text);

    // On the window's thread: runs the calls queued by other threads.
    Q_INVOKABLE void DrainCalls();
    // On the window's thread: what EndBySignal asked for.
    void HandleEndingSignal();
    // On the window's thread, for a signal that waited for the update: once
    // it is decided nobody may be there to answer its last box or a save
    // dialog; once its worker has returned the window closes.
    void CloseWhatWaitsForAnAnswer();
    void EndOnceWorkerReturned();

    // The session's own word that an update was decided and that its worker
    // returned, handed to the window's thread.
    class CSessionEnds final : public ISessionObserver {
    public:
        explicit CSessionEnds(CUpdaterWindow& window)
            : m_window(window)
        {
        }
        void OnLog(const std::wstring& /*line*/) override {}
        void OnBox(const std::wstring& /*text*/) override {}
        void OnUpdateDecided(const UpdateResult& result) override;
        void OnWorkerReturned() override;

    private:
        CUpdaterWindow& m_window;
    };

    QListWidget* m_listLog = nullptr;
    QPushButton* m_btnUpdate = nullptr;
    QProgressBar* m_progress = nullptr;
    QLabel* m_staticTime = nullptr;
    QPushButton* m_btnConnect = nullptr;
    QMenu* m_logMenu = nullptr;
    std::map<int, QTimer*> m_timers;
    // Calls DrainCalls again when a held position becomes due.
    QTimer* m_drainTimer = nullptr;
    bool m_bEnding = false;
    std::atomic<int> m_nEndingSignal{0};
    bool m_bSignalHandled = false;
    bool m_bSignalWaitedForUpdate = false;
    QMessageBox* m_activeBox = nullptr; // the message box now shown, if any
    // The save dialog now shown, if any; a signal that ends the program closes it.
    QFileDialog* m_saveDialog = nullptr;
    // The loop WaitForWorkerServingCalls runs until the worker has returned.
    QEventLoop* m_workerWait = nullptr;
    CControls m_controls{*this};
    // Before the dialog, whose session reports to it to its last event.
    CSessionEnds m_sessionEnds{*this};
    // The worker's calls; it outlives the dialog, whose worker uses it.
    CWindowCallQueue m_calls;
    std::unique_ptr<CQX17UpdaterDlg> m_dialog;
};

} // namespace qx17
