#include "app/qt/updater_window.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QFontMetrics>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QShowEvent>
#include <QPushButton>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string_view>
#include <utility>

#include "app/dialog/ending_rule.h"
#include "app/signals/termination_signals.h"

namespace qx17 {

namespace {

// The main dialog's size in dialog units.
constexpr int kDialogWidthDu = kMainDialog.width;
constexpr int kDialogHeightDu = kMainDialog.height;

// The window keeps each control as the class CreateControl makes of its kind.
static_assert(MainDialogControl(IDC_LIST_LOG).kind == ControlKind::ListBox);
static_assert(MainDialogControl(IDC_BTN_UPDATE).kind == ControlKind::PushButton);
static_assert(MainDialogControl(IDC_PROGRESS).kind == ControlKind::ProgressBar);
static_assert(MainDialogControl(IDC_STATIC_TIME).kind == ControlKind::Static);
static_assert(MainDialogControl(IDC_BTN_CONNECT).kind == ControlKind::PushButton);

// A dialog unit is a quarter of the font's average character width across and
// an eighth of its height down; the average is taken over the Latin letters and
// rounded, so that the layout keeps its proportions with any font.
QSize DialogBaseUnits(const QFont& font)
{
    const QFontMetrics metrics(font);
    const int lettersWidth = metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    return {(lettersWidth / 26 + 1) / 2, metrics.height()};
}

// a * b / c rounded to the nearest integer, for the small positive values of a layout.
int ScaleRounded(int a, int b, int c)
{
    return (a * b + c / 2) / c;
}

QIcon ApplicationIcon()
{
    QIcon icon;
    for (const int size : {32, 64, 128, 256}) {
        icon.addFile(QStringLiteral(":/icons/qx17-updater-%1.png").arg(size), QSize(size, size));
    }
    return icon;
}

QString ToQString(const std::wstring& text)
{
    return QString::fromStdWString(text);
}

QString LayoutText(std::wstring_view text)
{
    return QString::fromWCharArray(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

CUpdaterWindow::CUpdaterWindow(std::shared_ptr<IHidPlatform> platform, const CResourceStore& resources,
                               DialogTimings timings, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint)
    // The worker's calls go through a queue of our own rather than Qt's queued
    // and blocking connections: Qt hands its calls over with its own
    // futex-based locks, which ThreadSanitizer cannot see, so every worker call
    // would look like a race. The queue passes the call and its completion
    // through a std::mutex and a condition variable; Qt only wakes this thread
    // with a call of DrainCalls that carries nothing. The worker waits for the
    // window's thread (a query, a box), never the other way round (the window
    // waits for the worker only in WaitForWorkerServingCalls, which keeps
    // serving), so this cannot deadlock.
    , CWindowHandOff(m_controls, m_calls, Positions::Latest, Ticks::AnyThread)
    // Invoked by name, so that only Qt's own code touches the event it
    // allocates; the queue calls this with its lock held and DrainCalls takes
    // that lock before Qt frees the event, which orders the two for a thread
    // checker that cannot see Qt's own locks.
    , m_calls([this] { QMetaObject::invokeMethod(this, "DrainCalls", Qt::QueuedConnection); })
{
    setWindowTitle(LayoutText(kMainDialog.caption));
    BuildControls();
    m_drainTimer = new QTimer(this);
    m_drainTimer->setSingleShot(true);
    m_drainTimer->setTimerType(Qt::PreciseTimer);
    connect(m_drainTimer, &QTimer::timeout, this, &CUpdaterWindow::DrainCalls);
    const QRect client = DialogUnitsToPixels(0, 0, kDialogWidthDu, kDialogHeightDu);
    setFixedSize(client.size());
    m_dialog = std::make_unique<CQX17UpdaterDlg>(*this, std::move(platform), resources, timings);
    m_dialog->ExplainFailures(true);
    m_dialog->NameTheController(true);
    m_dialog->Session().Subscribe(m_sessionEnds);
}

void CUpdaterWindow::CSessionEnds::OnUpdateDecided(const UpdateResult& /*result*/)
{
    m_window.m_calls.Post([window = &m_window] {
        if (window->m_bSignalWaitedForUpdate)
            window->CloseWhatWaitsForAnAnswer();
    });
}

void CUpdaterWindow::CSessionEnds::OnWorkerReturned()
{
    m_window.m_calls.Post([window = &m_window] {
        if (window->m_workerWait != nullptr)
            window->m_workerWait->quit();
        if (window->m_bSignalWaitedForUpdate)
            window->EndOnceWorkerReturned();
    });
}

CUpdaterWindow::~CUpdaterWindow()
{
    WaitForWorkerServingCalls();
    m_dialog.reset();
    m_calls.Shutdown();
}

QRect CUpdaterWindow::DialogUnitsToPixels(int x, int y, int width, int height) const
{
    const QSize base = DialogBaseUnits(font());
    return {ScaleRounded(x, base.width(), 4), ScaleRounded(y, base.height(), 8), ScaleRounded(width, base.width(), 4),
            ScaleRounded(height, base.height(), 8)};
}

void CUpdaterWindow::PlaceControl(QWidget* control, const DialogUnitRect& rect)
{
    control->setGeometry(DialogUnitsToPixels(rect.x, rect.y, rect.width, rect.height));
}

QWidget* CUpdaterWindow::CreateControl(const ControlLayout& layout)
{
    const ControlStyle& style = layout.style;
    switch (layout.kind) {
    case ControlKind::ListBox: {
        auto* list = new QListWidget(this);
        list->setSelectionMode(QAbstractItemView::SingleSelection);
        list->setSortingEnabled(false);
        // A list box's scroll bar appears once the log is longer than the
        // list; without one, long lines are cut at the right edge.
        list->setVerticalScrollBarPolicy(style.verticalScroll ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
        list->setHorizontalScrollBarPolicy(style.horizontalScroll ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
        // Every line is one line of text; with uniform sizes the view need not
        // measure the whole log again each time a line is added and scrolled to.
        list->setUniformItemSizes(true);
        return list;
    }
    case ControlKind::PushButton: {
        auto* button = new QPushButton(LayoutText(layout.text), this);
        // Neither button is the dialog's default: Enter on the log means OK,
        // not "Update". A QDialog would make the first auto-default button its
        // default and draw it so, and a button that once had the focus would
        // stay the default; keyPressEvent gives Enter to a focused button instead.
        button->setAutoDefault(false);
        button->setDefault(false);
        return button;
    }
    case ControlKind::ProgressBar: {
        auto* bar = new QProgressBar(this);
        bar->setTextVisible(false);
        bar->setRange(kProgressInitialLow, kProgressInitialHigh);
        bar->setValue(kProgressInitialLow);
        return bar;
    }
    case ControlKind::Static: {
        auto* label = new QLabel(LayoutText(layout.text), this);
        label->setAlignment((style.centreText ? Qt::AlignHCenter : Qt::AlignLeft) |
                            (style.centreVertically ? Qt::AlignVCenter : Qt::AlignTop));
        if (style.staticEdge) {
            label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
            label->setLineWidth(1);
        }
        return label;
    }
    }
    return nullptr;
}

void CUpdaterWindow::BuildControls()
{
    // Created in template order, which Qt also takes as the first tab order.
    // The list and the bar draw frames of their own, with or without a border,
    // and a QListWidget always reports clicks and keeps the height it is given.
    std::map<ControlId, QWidget*> built;
    QWidget* previous = nullptr;
    for (const ControlLayout& layout : kMainDialogControls) {
        QWidget* control = CreateControl(layout);
        control->setObjectName(QString::fromLatin1(layout.name.data(), static_cast<qsizetype>(layout.name.size())));
        control->setProperty("controlId", static_cast<int>(layout.id));
        control->setEnabled(layout.enabled);
        if (!layout.visible) {
            control->hide();
        }
        control->setFocusPolicy(layout.style.tabStop ? Qt::StrongFocus : Qt::NoFocus);
        PlaceControl(control, layout.rect);
        if (previous != nullptr) {
            setTabOrder(previous, control);
        }
        previous = control;
        built[layout.id] = control;
    }
    // The port's calls reach each control as the class its kind made.
    m_listLog = static_cast<QListWidget*>(built.at(IDC_LIST_LOG));
    m_btnUpdate = static_cast<QPushButton*>(built.at(IDC_BTN_UPDATE));
    m_progress = static_cast<QProgressBar*>(built.at(IDC_PROGRESS));
    m_staticTime = static_cast<QLabel*>(built.at(IDC_STATIC_TIME));
    m_btnConnect = static_cast<QPushButton*>(built.at(IDC_BTN_CONNECT));

    connect(m_btnUpdate, &QPushButton::clicked, this, [this] { m_dialog->OnBnClickedUpdate(); });
    connect(m_btnConnect, &QPushButton::clicked, this, [this] { m_dialog->OnBnClickedConnect(); });
    BuildLogMenu();
}

void CUpdaterWindow::BuildLogMenu()
{
    m_logMenu = new QMenu(this);
    m_logMenu->setObjectName(QStringLiteral("logMenu"));
    connect(m_logMenu->addAction(QStringLiteral("Copy log")), &QAction::triggered, this, &CUpdaterWindow::CopyLog);
    connect(m_logMenu->addAction(QStringLiteral("Save log\u2026")), &QAction::triggered, this,
            &CUpdaterWindow::SaveLog);
    // A right-click reaches the list's viewport, a keyboard's request for a
    // menu the list itself, as the focused widget.
    m_listLog->installEventFilter(this);
    m_listLog->viewport()->installEventFilter(this);
}

bool CUpdaterWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_listLog && watched != m_listLog->viewport()) {
        return QDialog::eventFilter(watched, event);
    }
    if (event->type() == QEvent::ContextMenu) {
        const auto* request = static_cast<QContextMenuEvent*>(event);
        m_logMenu->popup(request->reason() == QContextMenuEvent::Mouse ? request->globalPos()
                                                                       : LogMenuPlaceForKeyboard());
        return true;
    }
    if (event->type() == QEvent::KeyPress && watched == m_listLog) {
        // Some platforms turn the menu key into a menu request of their own,
        // others leave it a key, and none does so for Shift+F10; taking both
        // keys here opens the menu once everywhere.
        const auto* key = static_cast<QKeyEvent*>(event);
        const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
        if ((key->key() == Qt::Key_Menu && modifiers == Qt::NoModifier) ||
            (key->key() == Qt::Key_F10 && modifiers == Qt::ShiftModifier)) {
            m_logMenu->popup(LogMenuPlaceForKeyboard());
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

QPoint CUpdaterWindow::LogMenuPlaceForKeyboard() const
{
    QWidget* const viewport = m_listLog->viewport();
    QRect line = m_listLog->visualItemRect(m_listLog->currentItem());
    line = line.intersected(viewport->rect());
    if (line.isEmpty()) {
        return viewport->mapToGlobal(QPoint(0, 0));
    }
    return viewport->mapToGlobal(QPoint(line.left() + line.height(), line.bottom()));
}

void CUpdaterWindow::CopyLog()
{
    QGuiApplication::clipboard()->setText(QString::fromStdString(m_dialog->SupportLog().Text()));
}

QString CUpdaterWindow::AskWhereToSaveLog(const QString& suggested)
{
    // A dialog of our own rather than getSaveFileName's, so that a signal that
    // ends the program can close it as it closes a box.
    QFileDialog dialog(this, QStringLiteral("Save log"), suggested,
                       QStringLiteral("Text files (*.txt);;All files (*)"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(QStringLiteral("txt"));
    m_saveDialog = &dialog;
    const bool chosen = dialog.exec() == QDialog::Accepted;
    m_saveDialog = nullptr;
    const QStringList files = dialog.selectedFiles();
    return chosen && !files.isEmpty() ? files.front() : QString();
}

void CUpdaterWindow::SaveLog()
{
    const QString path = AskWhereToSaveLog(QDir::home().filePath(QString::fromLatin1(kLogFileName)));
    if (path.isEmpty()) {
        return;
    }
    std::string error;
    std::filesystem::path failed;
    if (m_dialog->SaveLog(std::filesystem::path(QFile::encodeName(path).toStdString()), failed, error)) {
        return;
    }
    // Captioned as the dialog's boxes are, and closed as they are by a signal
    // that ends the program; the icon tells it from the update's own boxes.
    const QString text = QStringLiteral("The log could not be saved to %1:\n%2")
                             .arg(QDir::toNativeSeparators(QFile::decodeName(failed.string().c_str())),
                                  QString::fromLocal8Bit(error));
    ShowBox(QMessageBox::Critical, ToQString(BoxCaption(windowTitle().toStdWString())), text);
}

QWidget* CUpdaterWindow::Control(ControlId id) const
{
    switch (id) {
    case IDC_LIST_LOG:
        return m_listLog;
    case IDC_BTN_UPDATE:
        return m_btnUpdate;
    case IDC_PROGRESS:
        return m_progress;
    case IDC_STATIC_TIME:
        return m_staticTime;
    case IDC_BTN_CONNECT:
        return m_btnConnect;
    }
    return nullptr;
}

void CUpdaterWindow::DrainCalls()
{
    const std::optional<CWindowCallQueue::Clock::time_point> due = m_calls.Drain();
    if (!due) {
        return;
    }
    m_drainTimer->start(static_cast<int>(CWindowCallQueue::TimerDelay(*due).count()));
}

void CUpdaterWindow::WaitForWorkerServingCalls()
{
    if (!m_dialog) {
        return;
    }
    if (QThread::currentThread() != thread()) {
        m_dialog->WaitForWorker();
        return;
    }
    // The worker's calls arrive as events of this thread, so keep running the
    // loop until it has made its last one; joining it then cannot block. Its
    // return is itself one of those calls (CSessionEnds), so it cannot come
    // between the test and the loop.
    QEventLoop loop;
    QEventLoop* const outer = std::exchange(m_workerWait, &loop);
    if (m_dialog->WorkerRunning()) {
        loop.exec();
    }
    m_workerWait = outer;
    m_dialog->WaitForWorker();
}

void CUpdaterWindow::CControls::AppendLog(const std::wstring& line)
{
    QListWidget* const list = m_window.m_listLog;
    list->addItem(ToQString(line));
    const int newest = list->count() - 1;
    list->setCurrentRow(newest);
    list->scrollToItem(list->item(newest));
}

void CUpdaterWindow::CControls::EnableControl(ControlId id, bool enable)
{
    if (QWidget* control = m_window.Control(id)) {
        control->setEnabled(enable);
    }
}

void CUpdaterWindow::CControls::SetProgressRange(int low, int high)
{
    m_window.m_progress->setRange(low, high);
}

void CUpdaterWindow::CControls::SetProgressPos(int pos)
{
    // QProgressBar ignores a value outside its range; a progress bar shows such
    // a position at the end it is beyond.
    QProgressBar* const bar = m_window.m_progress;
    bar->setValue(std::clamp(pos, bar->minimum(), bar->maximum()));
}

void CUpdaterWindow::CControls::SetControlText(ControlId id, const std::wstring& text)
{
    switch (id) {
    case IDC_BTN_UPDATE:
    case IDC_BTN_CONNECT:
        static_cast<QPushButton*>(m_window.Control(id))->setText(ToQString(text));
        break;
    case IDC_STATIC_TIME:
        m_window.m_staticTime->setText(ToQString(text));
        break;
    case IDC_LIST_LOG:
    case IDC_PROGRESS:
        // Neither shows a text of its own.
        break;
    }
}

void CUpdaterWindow::CControls::SetTitle(const std::wstring& title)
{
    m_window.setWindowTitle(ToQString(title));
}

std::wstring CUpdaterWindow::CControls::GetTitle()
{
    return m_window.windowTitle().toStdWString();
}

void CUpdaterWindow::CControls::SetIcon(int iconId)
{
    if (iconId == IDR_MAINFRAME) {
        m_window.setWindowIcon(ApplicationIcon());
    }
}

void CUpdaterWindow::CControls::MessageBox(const std::wstring& text, const std::wstring& caption)
{
    m_window.ShowBox(QMessageBox::NoIcon, ToQString(caption), ToQString(text));
}

void CUpdaterWindow::ShowBox(QMessageBox::Icon icon, const QString& caption, const QString& text)
{
    // A signal waits for the update to end, and it has: nobody may be there
    // to answer.
    if (m_bSignalWaitedForUpdate && !m_dialog->IsUpdating()) {
        return;
    }
    QMessageBox box(icon, caption, text, QMessageBox::Ok, this);
    QMessageBox* const outer = m_activeBox;
    m_activeBox = &box;
    box.exec();
    m_activeBox = outer;
}

void CUpdaterWindow::CControls::SetTimer(int id, unsigned periodMs)
{
    QTimer*& timer = m_window.m_timers[id];
    if (timer == nullptr) {
        timer = new QTimer(&m_window);
        CUpdaterWindow* const window = &m_window;
        QObject::connect(timer, &QTimer::timeout, window, [window, id] { window->m_dialog->OnTimer(id); });
    }
    timer->start(static_cast<int>(periodMs));
}

void CUpdaterWindow::CControls::KillTimer(int id)
{
    if (const auto found = m_window.m_timers.find(id); found != m_window.m_timers.end()) {
        found->second->stop();
    }
}

std::uint32_t CUpdaterWindow::CControls::TickCount()
{
    const auto sinceStart =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
    return static_cast<std::uint32_t>(sinceStart.count());
}

void CUpdaterWindow::CControls::EndDialog(int result)
{
    m_window.m_bEnding = true;
    m_window.QDialog::done(result);
}

void CUpdaterWindow::EndBySignal(int signal)
{
    int none = 0;
    if (!m_nEndingSignal.compare_exchange_strong(none, signal)) {
        return; // a later signal changes nothing
    }
    // Handed over like the worker's calls, but not waited for.
    m_calls.Post([this] { HandleEndingSignal(); });
}

void CUpdaterWindow::HandleEndingSignal()
{
    if (m_bSignalHandled) {
        return;
    }
    m_bSignalHandled = true;
    const int signal = m_nEndingSignal.load();
    const EndingDecision decision = DecideEnding(WindowSessionActivity(m_dialog->Session()), EndingRequestForSignal(signal));
    if (decision.answer != EndingAnswer::AfterUpdate) {
        // A box that "Connect" shows, or the save dialog, would keep the
        // program waiting.
        if (m_activeBox != nullptr) {
            m_activeBox->done(QMessageBox::Ok);
        }
        if (m_saveDialog != nullptr) {
            m_saveDialog->reject();
        }
        m_dialog->OnCancel();
        return;
    }
    m_bSignalWaitedForUpdate = true;
    std::fprintf(stderr, "qx17-updater: %s: %.*s\n", TerminationSignalName(signal),
                 static_cast<int>(decision.reason.size()), decision.reason.data());
    std::fflush(stderr);
    // The update may already have been decided, its last box open now.
    if (!m_dialog->IsUpdating()) {
        CloseWhatWaitsForAnAnswer();
    }
}

void CUpdaterWindow::CloseWhatWaitsForAnAnswer()
{
    // A box shown after this is answered as it opens (ShowBox).
    if (m_activeBox != nullptr) {
        m_activeBox->done(QMessageBox::Ok);
    }
    if (m_saveDialog != nullptr) {
        m_saveDialog->reject();
    }
}

void CUpdaterWindow::EndOnceWorkerReturned()
{
    // A save dialog opened meanwhile must have gone before the window ends;
    // its loop ends only once this call has returned, so look again then.
    if (m_saveDialog != nullptr || m_activeBox != nullptr) {
        CloseWhatWaitsForAnAnswer();
        m_calls.Post([this] { EndOnceWorkerReturned(); });
        return;
    }
    m_dialog->WaitForWorker();
    m_dialog->OnCancel();
}

void CUpdaterWindow::accept()
{
    m_dialog->OnOK();
}

void CUpdaterWindow::reject()
{
    m_dialog->OnCancel();
}

void CUpdaterWindow::showEvent(QShowEvent* event)
{
    // A window shown again after it was ended is a new run of the dialog.
    m_bEnding = false;
    QDialog::showEvent(event);
}

void CUpdaterWindow::closeEvent(QCloseEvent* event)
{
    if (!m_bEnding) {
        m_dialog->OnCancel();
    }
    // OnCancel ended the dialog unless an update runs; then the window stays.
    if (m_bEnding) {
        event->accept();
    } else {
        event->ignore();
    }
}

void CUpdaterWindow::keyPressEvent(QKeyEvent* event)
{
    const bool plain = event->modifiers() == Qt::NoModifier ||
                       (event->modifiers() == Qt::KeypadModifier && event->key() == Qt::Key_Enter);
    if (plain && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        // Enter presses a focused button; from the log list it means OK.
        if (auto* button = qobject_cast<QPushButton*>(focusWidget())) {
            button->click();
            return;
        }
        m_dialog->OnOK();
        return;
    }
    if (plain && event->key() == Qt::Key_Escape) {
        m_dialog->OnCancel();
        return;
    }
    QDialog::keyPressEvent(event);
}

} // namespace qx17
