// The Qt window on the offscreen platform: the controls of the main dialog, the
// keys and the close box, the wiring to the dialog's handlers, message boxes,
// calls made from another thread, and the log list's menu.
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QAbstractItemModel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/dialog/dialog_layout.h"
#include "app/qt/updater_window.h"
#include "sim/script_platform.h"
#include "sim/sim_platform.h"

namespace qx17 {
namespace {

class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        static int argc = 1;
        static char name[] = "qx17_qt_window_test";
        static char* argv[] = {name, nullptr};
        m_app = std::make_unique<QApplication>(argc, argv);
    }
    void TearDown() override { m_app.reset(); }

private:
    std::unique_ptr<QApplication> m_app;
};

[[maybe_unused]] const auto* const g_qtEnvironment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// Runs the event loop until `done` holds or `timeoutMs` has passed; returns
// `done()`. The loop sleeps only while there is nothing to do, so a worker's
// blocking calls are served as fast as they come.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 20000)
{
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done() || clock.elapsed() >= timeoutMs) {
            loop.quit();
        }
    });
    check.start(5);
    if (!done()) {
        loop.exec();
    }
    return done();
}

// What a person sees in a message box, taken just before the box is answered.
struct SeenBox {
    QString caption;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;
    QString ownerTitle; // the window's title at that moment
};

// Answers every message box that opens with OK and records it. It polls from the
// event loop, so it also answers boxes shown in nested loops and for the worker.
class CBoxAnswerer {
public:
    // Called with each box before it is answered, while its caller still waits.
    std::function<void(const SeenBox&)> onBox;

    explicit CBoxAnswerer(QWidget& owner)
    {
        QObject::connect(&m_poll, &QTimer::timeout, [this, &owner] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr || !box->isVisible()) {
                return;
            }
            SeenBox seen{box->windowTitle(), box->text(), box->icon(), {}, owner.windowTitle()};
            for (QAbstractButton* button : box->buttons()) {
                seen.buttons.push_back(button->text().remove(QLatin1Char('&')));
            }
            m_boxes.push_back(seen);
            if (onBox) {
                onBox(seen);
            }
            box->button(QMessageBox::Ok)->click();
        });
        m_poll.start(10);
    }
    const std::vector<SeenBox>& Boxes() const { return m_boxes; }

private:
    QTimer m_poll;
    std::vector<SeenBox> m_boxes;
};

std::shared_ptr<CSimPlatform> SimulatedPlatform(const std::string& script = {})
{
    std::string error;
    auto platform = MakeSimPlatform(script, &error);
    EXPECT_NE(platform, nullptr) << error;
    return platform;
}

QStringList LogLines(const CUpdaterWindow& window)
{
    auto* list = static_cast<QListWidget*>(window.Control(IDC_LIST_LOG));
    QStringList lines;
    for (int row = 0; row < list->count(); ++row) {
        lines.push_back(list->item(row)->text());
    }
    return lines;
}

// The simulated controller of a script without "units", as "Connect" names it.
const QString kPickedController = QStringLiteral(
    "Controller: serial SIM0001, port sim-1, device sim:0, version 01.25 (this updater carries 01.26: newer)");

// The shipped pause before the completion is shortened, but kept above a second
// so that the clock shows it; the rest is as shipped.
constexpr DialogTimings kFastTimings{1100, 0};

// The window with the save dialog answered by the test: `answer` gives the
// path the person would have picked, or an empty string for Cancel.
class CSaveAnsweringWindow final : public CUpdaterWindow {
public:
    using CUpdaterWindow::CUpdaterWindow;

    std::function<QString()> answer;
    QStringList suggested; // what each save dialog offered

protected:
    QString AskWhereToSaveLog(const QString& offered) override
    {
        suggested.push_back(offered);
        return answer ? answer() : QString();
    }
};

class UpdaterWindowTest : public ::testing::Test {
protected:
    void Start(std::shared_ptr<IHidPlatform> platform, const std::vector<std::string>& args = {"qx17-updater"})
    {
        Show(std::make_unique<CUpdaterWindow>(std::move(platform), CResourceStore::Embedded(), kFastTimings), args);
    }
    CSaveAnsweringWindow& StartAnsweringSaves(std::shared_ptr<IHidPlatform> platform)
    {
        auto window =
            std::make_unique<CSaveAnsweringWindow>(std::move(platform), CResourceStore::Embedded(), kFastTimings);
        CSaveAnsweringWindow& shown = *window;
        Show(std::move(window), {"qx17-updater"});
        return shown;
    }
    void Show(std::unique_ptr<CUpdaterWindow> window, const std::vector<std::string>& args)
    {
        m_window = std::move(window);
        m_window->Dialog().OnInitDialog(args);
        m_window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
        m_answerer = std::make_unique<CBoxAnswerer>(*m_window);
    }
    void TearDown() override
    {
        // The answerer outlives the window: destroying a window whose worker
        // still runs may have to answer the worker's last box.
        m_window.reset();
        m_answerer.reset();
    }

    QPushButton& Button(ControlId id) { return *static_cast<QPushButton*>(m_window->Control(id)); }
    QProgressBar& Progress() { return *static_cast<QProgressBar*>(m_window->Control(IDC_PROGRESS)); }
    QLabel& Clock() { return *static_cast<QLabel*>(m_window->Control(IDC_STATIC_TIME)); }
    QListWidget& Log() { return *static_cast<QListWidget*>(m_window->Control(IDC_LIST_LOG)); }

    bool Idle() { return !m_window->Dialog().WorkerRunning() && Button(IDC_BTN_CONNECT).isEnabled(); }

    // Right-clicks the middle of the log and returns the menu that opened, or
    // null.
    QMenu* RightClickLog()
    {
        QWidget* const viewport = Log().viewport();
        const QPoint at = viewport->rect().center();
        QContextMenuEvent click(QContextMenuEvent::Mouse, at, viewport->mapToGlobal(at));
        QApplication::sendEvent(viewport, &click);
        return qobject_cast<QMenu*>(QApplication::activePopupWidget());
    }
    // Clicks the item of the log menu with that text, as a person does; false
    // when the menu has no such item.
    static bool ChooseFromMenu(QMenu& menu, const QString& text)
    {
        for (QAction* action : menu.actions()) {
            if (action->text() == text) {
                QTest::mouseClick(&menu, Qt::LeftButton, {}, menu.actionGeometry(action).center());
                return true;
            }
        }
        return false;
    }
    std::string SupportLogText() const { return m_window->Dialog().SupportLog().Text(); }

    std::unique_ptr<CUpdaterWindow> m_window;
    std::unique_ptr<CBoxAnswerer> m_answerer;
};

TEST_F(UpdaterWindowTest, ControlsFollowTheTemplateBeforeStartUp)
{
    CUpdaterWindow window(SimulatedPlatform());
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Updater"));

    // Template order: the window's children and the tab order both follow it.
    const std::vector<ControlId> order = {IDC_LIST_LOG, IDC_BTN_UPDATE, IDC_PROGRESS, IDC_STATIC_TIME, IDC_BTN_CONNECT};
    std::vector<QWidget*> children;
    for (QObject* child : window.children()) {
        if (auto* widget = qobject_cast<QWidget*>(child); widget != nullptr && !widget->isWindow()) {
            children.push_back(widget);
        }
    }
    // The focus chain also holds the parts of the list (viewport, scroll bars);
    // the order of the controls themselves is what Tab follows.
    std::vector<QWidget*> tabOrder;
    for (QWidget* w = window.nextInFocusChain(); w != &window; w = w->nextInFocusChain()) {
        if (w->parentWidget() == &window) {
            tabOrder.push_back(w);
        }
    }
    ASSERT_EQ(children.size(), order.size());
    ASSERT_EQ(tabOrder.size(), order.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        QWidget* control = window.Control(order[i]);
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(children[i], control) << "child " << i;
        EXPECT_EQ(tabOrder[i], control) << "tab stop " << i;
        EXPECT_EQ(control->property("controlId").toInt(), static_cast<int>(order[i]));
    }

    auto* update = qobject_cast<QPushButton*>(window.Control(IDC_BTN_UPDATE));
    auto* connect = qobject_cast<QPushButton*>(window.Control(IDC_BTN_CONNECT));
    auto* progress = qobject_cast<QProgressBar*>(window.Control(IDC_PROGRESS));
    auto* clock = qobject_cast<QLabel*>(window.Control(IDC_STATIC_TIME));
    auto* log = qobject_cast<QListWidget*>(window.Control(IDC_LIST_LOG));
    ASSERT_TRUE(update && connect && progress && clock && log);
    EXPECT_EQ(update->text(), QStringLiteral("Update"));
    EXPECT_FALSE(update->isEnabled());
    EXPECT_EQ(connect->text(), QStringLiteral("Connect"));
    EXPECT_TRUE(connect->isEnabled());
    EXPECT_EQ(clock->text(), QStringLiteral("00:00"));
    EXPECT_EQ(clock->alignment(), Qt::AlignCenter);
    EXPECT_EQ(clock->frameShadow(), QFrame::Sunken);
    EXPECT_FALSE(progress->isTextVisible());
    EXPECT_EQ(progress->minimum(), 0);
    EXPECT_EQ(progress->maximum(), 100);
    EXPECT_EQ(log->count(), 0);
    EXPECT_FALSE(log->isSortingEnabled());
    EXPECT_EQ(window.Control(static_cast<ControlId>(1001)), nullptr);
}

TEST_F(UpdaterWindowTest, LayoutKeepsTheTemplateProportions)
{
    CUpdaterWindow window(SimulatedPlatform());
    const QRect list = window.Control(IDC_LIST_LOG)->geometry();
    const QRect update = window.Control(IDC_BTN_UPDATE)->geometry();
    const QRect progress = window.Control(IDC_PROGRESS)->geometry();
    const QRect clock = window.Control(IDC_STATIC_TIME)->geometry();
    const QRect connect = window.Control(IDC_BTN_CONNECT)->geometry();
    const QRect client = window.DialogUnitsToPixels(0, 0, 372, 191);

    // One dialog unit is a quarter of an average character across and an eighth
    // of a line down, so 4 x 8 units is about one character cell of the font.
    const QRect cell = window.DialogUnitsToPixels(0, 0, 4, 8);
    const QFontMetrics metrics(window.font());
    EXPECT_EQ(cell.height(), metrics.height());
    EXPECT_NEAR(cell.width(), metrics.averageCharWidth(), 2);

    EXPECT_EQ(window.size(), client.size());
    EXPECT_EQ(window.minimumSize(), window.maximumSize()) << "the dialog has a fixed size";
    EXPECT_EQ(list.topLeft(), window.DialogUnitsToPixels(7, 7, 0, 0).topLeft());
    EXPECT_EQ(list.size(), window.DialogUnitsToPixels(0, 0, 358, 160).size());
    EXPECT_EQ(progress.size(), window.DialogUnitsToPixels(0, 0, 199, 14).size());
    // The buttons and the clock are the same size and sit on one row below the
    // list; the row spans the list's width, left to right: Connect, Update, bar, clock.
    EXPECT_EQ(update.size(), connect.size());
    EXPECT_EQ(clock.size(), connect.size());
    for (const QRect& control : {update, progress, clock, connect}) {
        EXPECT_EQ(control.top(), connect.top());
        EXPECT_GT(control.top(), list.bottom());
        EXPECT_TRUE(QRect(QPoint(0, 0), client.size()).contains(control));
    }
    EXPECT_EQ(connect.left(), list.left());
    EXPECT_LT(connect.right(), update.left());
    EXPECT_LT(update.right(), progress.left());
    EXPECT_LT(progress.right(), clock.left());
    EXPECT_NEAR(clock.right(), list.right(), 1);
    // Equal margins left and right, as in the template (7 units each).
    EXPECT_NEAR(client.width() - 1 - list.right(), list.left(), 2);
}

// Every control of the dialog's table, which the resource script is held to
// as well: its exact rectangle, name, first state, and whether Tab stops at it.
TEST_F(UpdaterWindowTest, EachControlIsWhereAndAsTheTableSays)
{
    CUpdaterWindow window(SimulatedPlatform());
    EXPECT_EQ(window.size(), window.DialogUnitsToPixels(0, 0, kMainDialog.width, kMainDialog.height).size());
    for (const ControlLayout& layout : kMainDialogControls) {
        SCOPED_TRACE(std::string(layout.name));
        const QWidget* control = window.Control(layout.id);
        ASSERT_NE(control, nullptr);
        const DialogUnitRect& r = layout.rect;
        EXPECT_EQ(control->geometry(), window.DialogUnitsToPixels(r.x, r.y, r.width, r.height));
        EXPECT_EQ(control->objectName().toStdString(), std::string(layout.name));
        EXPECT_EQ(control->isEnabled(), layout.enabled);
        EXPECT_EQ(control->isVisibleTo(&window), layout.visible);
        EXPECT_EQ(control->focusPolicy(), layout.style.tabStop ? Qt::StrongFocus : Qt::NoFocus);
    }
}

TEST_F(UpdaterWindowTest, FrameHasNoMinimiseOrMaximiseBox)
{
    CUpdaterWindow window(SimulatedPlatform());
    const Qt::WindowFlags flags = window.windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::WindowTitleHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowSystemMenuHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_TRUE(flags.testFlag(Qt::CustomizeWindowHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowContextHelpButtonHint));
}

TEST_F(UpdaterWindowTest, StartUpNamesTheWindowAndSetsTheIcon)
{
    Start(SimulatedPlatform());
    EXPECT_EQ(m_window->windowTitle(), QStringLiteral("QX17 Updater V1.26"));
    EXPECT_EQ(Progress().maximum(), 1000);
    EXPECT_EQ(Progress().minimum(), 0);
    EXPECT_EQ(Clock().text(), QStringLiteral("00:00"));
    EXPECT_FALSE(Button(IDC_BTN_UPDATE).isEnabled());
    EXPECT_TRUE(Button(IDC_BTN_CONNECT).isEnabled());

    const QStringList lines = LogLines(*m_window);
    ASSERT_GE(lines.size(), 4);
    EXPECT_EQ(lines.mid(lines.size() - 4),
              (QStringList{"Verify bin file", "Bin verify passed", "Verify bin file", "Bin verify passed"}));
    EXPECT_EQ(Log().currentRow(), Log().count() - 1) << "the newest line is the selected one";

    const QList<QSize> sizes = m_window->windowIcon().availableSizes();
    for (const int size : {32, 64, 128, 256}) {
        EXPECT_TRUE(sizes.contains(QSize(size, size))) << size;
    }
    EXPECT_FALSE(m_window->windowIcon().pixmap(256).isNull());
}

TEST_F(UpdaterWindowTest, SimulatedControllerIsNamedInTheTitle)
{
    m_window = std::make_unique<CUpdaterWindow>(SimulatedPlatform(), CResourceStore::Embedded(), kFastTimings);
    m_window->Dialog().SetSimulatedController(true);
    m_window->Dialog().OnInitDialog({"qx17-updater"});
    EXPECT_EQ(m_window->windowTitle(), QStringLiteral("QX17 Updater V1.26 (simulated)"));
}

TEST_F(UpdaterWindowTest, DebugSwitchReachesTheDialogUnchanged)
{
    Start(SimulatedPlatform(), {"qx17-updater", "-debug"});
    EXPECT_TRUE(m_window->Dialog().DebugSwitch());
    EXPECT_TRUE(LogLines(*m_window).contains(QStringLiteral("Bin version : 01.26")));
}

TEST_F(UpdaterWindowTest, ConnectShowsTheVersionAndEnablesUpdate)
{
    Start(SimulatedPlatform());
    QTest::mouseClick(&Button(IDC_BTN_CONNECT), Qt::LeftButton);
    // The dialog's line, then which controller it is and what it would get.
    const QStringList log = LogLines(*m_window);
    ASSERT_GE(log.size(), 2);
    EXPECT_EQ(log[log.size() - 2], QStringLiteral("Current version: v01.25"));
    EXPECT_EQ(log.back(), kPickedController);
    EXPECT_EQ(Log().currentRow(), Log().count() - 1);
    EXPECT_TRUE(Button(IDC_BTN_UPDATE).isEnabled());
    EXPECT_TRUE(Button(IDC_BTN_CONNECT).isEnabled());
    EXPECT_TRUE(m_answerer->Boxes().empty());
}

TEST_F(UpdaterWindowTest, MissingDeviceIsShownInABoxCaptionedWithTheTitle)
{
    Start(std::make_shared<CSimPlatform>());
    QTest::mouseClick(&Button(IDC_BTN_CONNECT), Qt::LeftButton);

    ASSERT_EQ(m_answerer->Boxes().size(), 1U);
    const SeenBox& box = m_answerer->Boxes().front();
    EXPECT_EQ(box.caption, QStringLiteral("QX17 Updater V1.26"));
    EXPECT_EQ(box.caption, box.ownerTitle);
    EXPECT_EQ(box.text, QStringLiteral("Can't find device, Please connect device!"));
    EXPECT_EQ(box.icon, QMessageBox::NoIcon);
    EXPECT_EQ(box.buttons, QStringList{QStringLiteral("OK")});
    // The log line follows the box, once it was closed, and then what to do.
    const QStringList log = LogLines(*m_window);
    ASSERT_GE(log.size(), 2);
    EXPECT_EQ(log[log.size() - 2], QStringLiteral("Can't find device"));
    EXPECT_EQ(log.back(), QStringLiteral("Nothing was updated: no controller in its boot loader was found; put the "
                                         "controller into its boot loader (hold two of its buttons while plugging it "
                                         "in) and try again."));
    EXPECT_FALSE(Button(IDC_BTN_UPDATE).isEnabled());
}

TEST_F(UpdaterWindowTest, UpdateRunsToCompletionAndCannotBeClosedMeanwhile)
{
    auto platform = SimulatedPlatform();
    Start(platform);
    QTest::mouseClick(&Button(IDC_BTN_CONNECT), Qt::LeftButton);
    ASSERT_TRUE(Button(IDC_BTN_UPDATE).isEnabled());
    const int linesBefore = Log().count();

    QTest::mouseClick(&Button(IDC_BTN_UPDATE), Qt::LeftButton);
    EXPECT_FALSE(Button(IDC_BTN_UPDATE).isEnabled());
    EXPECT_FALSE(Button(IDC_BTN_CONNECT).isEnabled());
    ASSERT_TRUE(m_window->Dialog().IsUpdating());

    // Esc, Enter on the log, the close box and the dialog's own accept/reject are
    // all refused while the worker runs.
    Log().setFocus();
    QTest::keyClick(m_window.get(), Qt::Key_Escape);
    QTest::keyClick(&Log(), Qt::Key_Return);
    EXPECT_FALSE(m_window->close());
    m_window->reject();
    m_window->accept();
    EXPECT_TRUE(m_window->isVisible());

    ASSERT_TRUE(WaitUntil([this] { return Idle() && !m_answerer->Boxes().empty(); }, 60000));

    ASSERT_EQ(m_answerer->Boxes().size(), 1U);
    const SeenBox& box = m_answerer->Boxes().front();
    EXPECT_EQ(box.text, QStringLiteral("Update complete, new version is FW V01.26"));
    EXPECT_EQ(box.caption, QStringLiteral("QX17 Updater V1.26"));
    EXPECT_EQ(box.icon, QMessageBox::NoIcon);
    EXPECT_EQ(box.buttons, QStringList{QStringLiteral("OK")});

    const QStringList lines = LogLines(*m_window);
    EXPECT_EQ(lines.mid(linesBefore), QStringList{QStringLiteral("Update complete, new version is FW v01.26")});
    // The log of a completed update still says which controller it was.
    ASSERT_GE(linesBefore, 2);
    EXPECT_EQ(lines.mid(linesBefore - 2, 2), (QStringList{QStringLiteral("Current version: v01.25"), kPickedController}));
    EXPECT_EQ(Log().currentRow(), Log().count() - 1);
    EXPECT_EQ(Progress().value(), 1000);
    EXPECT_FALSE(Button(IDC_BTN_UPDATE).isEnabled());
    EXPECT_TRUE(Button(IDC_BTN_CONNECT).isEnabled());
    // The clock kept counting through the pause before the completion.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d$")).match(Clock().text()).hasMatch())
        << Clock().text().toStdString();
    EXPECT_GE(Clock().text(), QStringLiteral("00:01"));
    const CBinBuffer& image = m_window->Dialog().Image(0);
    EXPECT_EQ(platform->Controllers().front()->Flash(),
              std::vector<std::uint8_t>(image.Data(), image.Data() + image.Size()));

    // Idle again: the close box now ends the dialog with IDCANCEL.
    EXPECT_TRUE(m_window->close());
    EXPECT_FALSE(m_window->isVisible());
    EXPECT_EQ(m_window->result(), IDCANCEL);
}

TEST_F(UpdaterWindowTest, FailedUpdateShowsThePhaseInABoxFromTheWorker)
{
    Start(SimulatedPlatform("erase refuse always"));
    QTest::mouseClick(&Button(IDC_BTN_CONNECT), Qt::LeftButton);
    ASSERT_TRUE(Button(IDC_BTN_UPDATE).isEnabled());
    QTest::mouseClick(&Button(IDC_BTN_UPDATE), Qt::LeftButton);

    ASSERT_TRUE(WaitUntil([this] { return Idle() && !m_answerer->Boxes().empty(); }));
    ASSERT_EQ(m_answerer->Boxes().size(), 1U);
    EXPECT_EQ(m_answerer->Boxes().front().text, QStringLiteral("Device erase flash error(1694)"));
    // The dialog's final line, then what a person needs: why and what next.
    // A refused erase erased nothing, so nothing is said of the flash.
    const QStringList log = LogLines(*m_window);
    ASSERT_GE(log.size(), 2);
    EXPECT_EQ(log[log.size() - 2], QStringLiteral("Device erase flash error(1694)"));
    EXPECT_EQ(log.back(), QStringLiteral("The update failed while erasing the flash (1694): the controller refused the "
                                         "request; plug the controller in again in its boot loader and update again; "
                                         "if it fails the same way again, the unit may be faulty."));
    EXPECT_EQ(Progress().value(), 0);
    EXPECT_FALSE(Button(IDC_BTN_UPDATE).isEnabled());
    EXPECT_TRUE(Button(IDC_BTN_CONNECT).isEnabled());
}

// Unplugged mid-download: after the dialog's own lines and box the log says
// the controller left, what to do, and that it is now erased.
TEST_F(UpdaterWindowTest, AControllerUnpluggedMidDownloadIsExplainedAfterTheFinalLine)
{
    Start(SimulatedPlatform("data#100 vanish"));
    QTest::mouseClick(&Button(IDC_BTN_CONNECT), Qt::LeftButton);
    QTest::mouseClick(&Button(IDC_BTN_UPDATE), Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([this] { return Idle() && !m_answerer->Boxes().empty(); }));
    EXPECT_EQ(m_answerer->Boxes().front().text, QStringLiteral("Device download data Error(1835)"));
    const QStringList log = LogLines(*m_window);
    ASSERT_GE(log.size(), 3);
    EXPECT_EQ(log[log.size() - 3], QStringLiteral("Device download data Error(1835)"));
    EXPECT_EQ(log[log.size() - 2],
              QStringLiteral("The update failed while writing the data (1835): the controller left the bus; plug "
                             "the controller in again in its boot loader and update again; keep it plugged in until "
                             "the update completes."));
    EXPECT_EQ(log.back(), QStringLiteral("The controller was erased and holds only part of its firmware: update it "
                                         "again before you use it."));
}

TEST_F(UpdaterWindowTest, DestroyingTheWindowDuringAnUpdateWaitsForTheWorker)
{
    auto platform = SimulatedPlatform();
    Start(platform);
    QTest::mouseClick(&Button(IDC_BTN_CONNECT), Qt::LeftButton);
    QTest::mouseClick(&Button(IDC_BTN_UPDATE), Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([this] { return Progress().value() > 0; }));

    // The worker keeps calling the window (bar, log, its last box) while the
    // window waits for it; the wait must serve those calls, not block on them.
    m_window.reset();
    ASSERT_EQ(m_answerer->Boxes().size(), 1U);
    EXPECT_EQ(m_answerer->Boxes().front().text, QStringLiteral("Update complete, new version is FW V01.26"));
    EXPECT_EQ(platform->Controllers().front()->Counters().ends, 1U);
}

// A session that logs out sends SIGTERM (or SIGHUP): the window finishes the
// update, answers its last box itself (nobody may be there) and closes.
TEST_F(UpdaterWindowTest, ASignalDuringAnUpdateLetsItFinishThenCloses)
{
    auto platform = SimulatedPlatform();
    Start(platform);
    m_answerer.reset(); // the window must close its last box by itself
    QTest::mouseClick(&Button(IDC_BTN_CONNECT), Qt::LeftButton);
    QTest::mouseClick(&Button(IDC_BTN_UPDATE), Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([this] { return Progress().value() > 0; }));

    // From another thread, as the signal watcher calls it; twice.
    std::thread([this] {
        m_window->EndBySignal(SIGTERM);
        m_window->EndBySignal(SIGINT);
    }).join();
    ASSERT_TRUE(WaitUntil([this] { return !m_window->isVisible(); }, 60000));
    EXPECT_EQ(m_window->EndingSignal(), SIGTERM);
    EXPECT_TRUE(m_window->SignalWaitedForUpdate());
    EXPECT_EQ(m_window->Dialog().LastUpdateOutcome(), UpdateOutcome::Completed);
    EXPECT_EQ(LogLines(*m_window).back(), QStringLiteral("Update complete, new version is FW v01.26"));
    const CBinBuffer& image = m_window->Dialog().Image(0);
    EXPECT_EQ(platform->Controllers().front()->Flash(),
              std::vector<std::uint8_t>(image.Data(), image.Data() + image.Size()));
    EXPECT_EQ(m_window->result(), IDCANCEL);
}

// A signal that comes while a failed update's last box is already open: the
// update has been decided, so the window answers that box and closes once
// the worker has returned.
TEST_F(UpdaterWindowTest, ASignalWhileTheLastBoxIsOpenAnswersItAndCloses)
{
    Start(SimulatedPlatform("erase refuse always"));
    m_answerer.reset();
    QTest::mouseClick(&Button(IDC_BTN_CONNECT), Qt::LeftButton);
    QTest::mouseClick(&Button(IDC_BTN_UPDATE), Qt::LeftButton);
    // The box runs a loop of its own, so the signal is sent from inside it.
    bool sent = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (sent || qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) == nullptr)
            return;
        sent = true;
        EXPECT_FALSE(m_window->Dialog().IsUpdating());
        std::thread([this] { m_window->EndBySignal(SIGHUP); }).join();
    });
    poll.start(10);
    ASSERT_TRUE(WaitUntil([this] { return !m_window->isVisible(); }, 60000));
    EXPECT_TRUE(sent);
    EXPECT_TRUE(m_window->SignalWaitedForUpdate());
    EXPECT_FALSE(m_window->Dialog().WorkerRunning());
    EXPECT_EQ(m_window->Dialog().LastUpdateOutcome(), UpdateOutcome::Failed);
    EXPECT_EQ(m_window->result(), IDCANCEL);
}

TEST_F(UpdaterWindowTest, ASignalWhenIdleClosesAsCancelDoes)
{
    Start(SimulatedPlatform());
    m_window->EndBySignal(SIGINT);
    ASSERT_TRUE(WaitUntil([this] { return !m_window->isVisible(); }));
    EXPECT_FALSE(m_window->SignalWaitedForUpdate());
    EXPECT_EQ(m_window->result(), IDCANCEL);
}

// Keys and the close box when no update runs: Esc and the close box cancel,
// Enter on the log means OK, Enter on a focused button presses that button.
TEST_F(UpdaterWindowTest, KeysAndCloseBoxEndTheDialogWhenIdle)
{
    struct Case {
        const char* name;
        std::function<void(CUpdaterWindow&)> act;
        int result;
    };
    const Case cases[] = {
        {"Esc", [](CUpdaterWindow& w) { QTest::keyClick(&w, Qt::Key_Escape); }, IDCANCEL},
        {"close box", [](CUpdaterWindow& w) { w.close(); }, IDCANCEL},
        {"Enter on the log",
         [](CUpdaterWindow& w) {
             w.Control(IDC_LIST_LOG)->setFocus();
             QTest::keyClick(w.Control(IDC_LIST_LOG), Qt::Key_Return);
         },
         IDOK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CUpdaterWindow window(SimulatedPlatform(), CResourceStore::Embedded(), kFastTimings);
        window.Dialog().OnInitDialog({"qx17-updater"});
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        c.act(window);
        EXPECT_FALSE(window.isVisible());
        EXPECT_EQ(window.result(), c.result);
    }

    Start(SimulatedPlatform());
    Button(IDC_BTN_CONNECT).setFocus();
    QTest::keyClick(&Button(IDC_BTN_CONNECT), Qt::Key_Return);
    EXPECT_TRUE(m_window->isVisible());
    EXPECT_EQ(LogLines(*m_window).back(), kPickedController);
}

// The window port from another thread: the calls take effect on the window's
// thread in the order they were made, and a query sees every call before it.
TEST_F(UpdaterWindowTest, CallsFromAnotherThreadKeepTheirOrderAndQueriesSeeAllBefore)
{
    Start(SimulatedPlatform());
    IWindowPort& port = *m_window;
    const int before = Log().count();
    constexpr int kLines = 300;
    std::atomic<bool> done{false};
    std::atomic<int> mismatches{0};
    std::thread worker([&] {
        for (int i = 0; i < kLines; ++i) {
            port.AppendLog(L"line " + std::to_wstring(i));
            port.SetProgressPos(i);
            const std::wstring title = L"title " + std::to_wstring(i);
            port.SetTitle(title);
            if (port.GetTitle() != title) {
                ++mismatches;
            }
        }
        port.SetTitle(L"Titel \u00fcber");
        if (port.GetTitle() != L"Titel \u00fcber") {
            ++mismatches;
        }
        port.SetControlText(IDC_STATIC_TIME, L"12:34");
        done = true;
    });
    const bool finished = WaitUntil([&] { return done.load(); });
    worker.join();
    ASSERT_TRUE(finished);
    EXPECT_EQ(mismatches.load(), 0);
    // The last call answers nothing, so the worker may have ended before it ran.
    ASSERT_TRUE(WaitUntil([&] { return Clock().text() == QStringLiteral("12:34"); }));
    ASSERT_EQ(Log().count(), before + kLines);
    for (int i = 0; i < kLines; ++i) {
        ASSERT_EQ(Log().item(before + i)->text(), QStringLiteral("line %1").arg(i));
    }
    EXPECT_EQ(Log().currentRow(), Log().count() - 1);
    // After many lines the list shows the end of the log.
    QCoreApplication::processEvents();
    const QScrollBar* scroll = Log().verticalScrollBar();
    EXPECT_GT(scroll->maximum(), 0);
    EXPECT_EQ(scroll->value(), scroll->maximum());
    EXPECT_TRUE(Log().viewport()->rect().contains(Log().visualItemRect(Log().item(Log().count() - 1))));
    EXPECT_EQ(Progress().value(), kLines - 1);
    EXPECT_EQ(m_window->windowTitle(), QStringLiteral("Titel \u00fcber"));
}

// A worker that logs or sets a button goes on without waiting for the window's
// thread, which may be busy drawing; what it asked for follows once the thread
// is free, in order.
TEST_F(UpdaterWindowTest, CallsThatAnswerNothingDoNotWaitForABusyWindow)
{
    Start(SimulatedPlatform());
    IWindowPort& port = *m_window;
    std::atomic<bool> wentOn{false};
    std::thread worker([&] {
        port.AppendLog(L"first while busy");
        port.EnableControl(IDC_BTN_UPDATE, true);
        port.AppendLog(L"second while busy");
        wentOn = true;
    });
    // This is the window's thread, kept from its events until the worker has
    // gone on or a generous time has passed.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!wentOn.load() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const bool didNotWait = wentOn.load();
    EXPECT_EQ(LogLines(*m_window).count(QStringLiteral("first while busy")), 0) << "ran before the thread was free";
    // A call that waited would be released once the thread serves its events.
    ASSERT_TRUE(WaitUntil([&] { return wentOn.load(); }));
    worker.join();
    EXPECT_TRUE(didNotWait) << "the worker waited for the busy window";
    ASSERT_TRUE(WaitUntil([&] { return LogLines(*m_window).contains(QStringLiteral("second while busy")); }));
    const QStringList lines = LogLines(*m_window);
    EXPECT_EQ(lines.mid(lines.size() - 2),
              (QStringList{QStringLiteral("first while busy"), QStringLiteral("second while busy")}));
    EXPECT_TRUE(Button(IDC_BTN_UPDATE).isEnabled());
}

// Positions from another thread are posted: the window shows the newest at its
// own pace, and every line logged after a position, and the box, shows after
// that position. The worker is held by its box until the box is closed.
TEST_F(UpdaterWindowTest, PositionsFromAnotherThreadArePostedAndKeepTheirPlaceInTheOrder)
{
    Start(SimulatedPlatform());
    IWindowPort& port = *m_window;
    constexpr int kPositions = 4000;
    constexpr int kEvery = 250;

    // What the window shows, in order, as the window's thread changes it.
    std::vector<std::pair<char, int>> shown; // ('p', position) or ('l', line number)
    QObject::connect(&Progress(), &QProgressBar::valueChanged, m_window.get(),
                     [&shown](int value) { shown.emplace_back('p', value); });
    QObject::connect(Log().model(), &QAbstractItemModel::rowsInserted, m_window.get(),
                     [&](const QModelIndex&, int first, int) {
                         const QString text = Log().item(first)->text();
                         if (text.startsWith(QStringLiteral("line "))) {
                             shown.emplace_back('l', text.mid(5).toInt());
                         }
                     });
    std::atomic<bool> boxReturned{false};
    int barAtBox = -1;
    bool returnedWhileBoxOpen = false;
    m_answerer->onBox = [&](const SeenBox&) {
        barAtBox = Progress().value();
        // The worker has had at least one poll period to run on, had it not waited.
        returnedWhileBoxOpen = boxReturned.load();
    };

    std::atomic<bool> done{false};
    std::thread worker([&] {
        port.SetProgressRange(0, kPositions);
        for (int i = 1; i <= kPositions; ++i) {
            port.SetProgressPos(i);
            if (i % kEvery == 0) {
                port.AppendLog(L"line " + std::to_wstring(i));
            }
        }
        port.SetProgressPos(kPositions - 1);
        port.MessageBox(L"done", L"caption");
        boxReturned = true;
        port.AppendLog(L"after the box");
        done = true;
    });
    const bool finished = WaitUntil([&] { return done.load(); });
    worker.join();
    ASSERT_TRUE(finished);

    EXPECT_EQ(barAtBox, kPositions - 1) << "the box showed before the last position";
    EXPECT_FALSE(returnedWhileBoxOpen) << "the worker went on while its box was open";
    // The last line is posted and answers nothing: the worker may end before it shows.
    EXPECT_TRUE(WaitUntil([&] { return LogLines(*m_window).back() == QStringLiteral("after the box"); }))
        << "last line shown: " << LogLines(*m_window).back().toStdString();

    int positions = 0;
    int lastPosition = 0;
    int lines = 0;
    for (const auto& [kind, value] : shown) {
        if (kind == 'p') {
            ++positions;
            lastPosition = value;
        } else {
            ++lines;
            EXPECT_EQ(lastPosition, value) << "line " << value << " showed before its position";
        }
    }
    EXPECT_EQ(lines, kPositions / kEvery);
    EXPECT_EQ(lastPosition, kPositions - 1);
    EXPECT_LT(positions, kPositions) << "every position was drawn";
}

// QProgressBar ignores a value outside its range; the bar shows it at its end,
// whether the window's thread or the worker sets it.
TEST_F(UpdaterWindowTest, APositionOutsideTheRangeShowsAtTheEndItIsBeyond)
{
    Start(SimulatedPlatform());
    IWindowPort& port = *m_window;
    ASSERT_EQ(Progress().maximum(), 1000);
    struct Case {
        int pos;
        int shown;
    };
    const Case cases[] = {{500, 500}, {1000, 1000}, {1001, 1000}, {5000, 1000}, {300, 300}, {-5, 0}, {0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pos);
        Progress().setValue(c.pos == 0 ? 1 : 0);
        port.SetProgressPos(c.pos);
        EXPECT_EQ(Progress().value(), c.shown) << "from the window's thread";

        Progress().setValue(c.pos == 0 ? 1 : 0);
        std::atomic<bool> done{false};
        std::thread worker([&] {
            port.SetProgressPos(c.pos);
            // A call that waits, so the position before it has been shown.
            port.GetTitle();
            done = true;
        });
        const bool finished = WaitUntil([&] { return done.load(); });
        worker.join();
        ASSERT_TRUE(finished);
        EXPECT_EQ(Progress().value(), c.shown) << "from the worker";
    }
}

// No button carries the default-button frame, before or after "Update" is
// enabled or either button had the focus; Enter on the log still means OK, and
// Enter on a focused button presses it.
TEST_F(UpdaterWindowTest, NoButtonIsDrawnAsTheDefault)
{
    Start(SimulatedPlatform());
    auto expectNoDefault = [this](const char* when) {
        for (const ControlId id : {IDC_BTN_UPDATE, IDC_BTN_CONNECT}) {
            EXPECT_FALSE(Button(id).isDefault()) << when << ": " << Button(id).text().toStdString();
            EXPECT_FALSE(Button(id).autoDefault()) << when << ": " << Button(id).text().toStdString();
        }
    };
    expectNoDefault("shown");
    QTest::mouseClick(&Button(IDC_BTN_CONNECT), Qt::LeftButton);
    ASSERT_TRUE(Button(IDC_BTN_UPDATE).isEnabled());
    expectNoDefault("after Connect");
    for (const ControlId id : {IDC_BTN_UPDATE, IDC_BTN_CONNECT}) {
        Button(id).setFocus(Qt::TabFocusReason);
        QCoreApplication::processEvents();
        expectNoDefault("focused");
    }
    Log().setFocus(Qt::TabFocusReason);
    QCoreApplication::processEvents();
    expectNoDefault("focus back on the log");

    // Enter on a focused "Connect" presses it; the window stays.
    const int linesBefore = Log().count();
    Button(IDC_BTN_CONNECT).setFocus(Qt::TabFocusReason);
    QTest::keyClick(&Button(IDC_BTN_CONNECT), Qt::Key_Return);
    EXPECT_TRUE(m_window->isVisible());
    EXPECT_GT(Log().count(), linesBefore);
    EXPECT_EQ(LogLines(*m_window).back(), kPickedController);

    // Enter on the log means OK, not "Update".
    Log().setFocus(Qt::TabFocusReason);
    QTest::keyClick(&Log(), Qt::Key_Return);
    EXPECT_FALSE(m_window->isVisible());
    EXPECT_EQ(m_window->result(), IDOK);
    EXPECT_FALSE(m_window->Dialog().IsUpdating());
    expectNoDefault("closed");
}

// Timer 0 reaches OnTimer on the window's thread; with no update running the
// handler restores the buttons and stops the timer, so it fires no more.
TEST_F(UpdaterWindowTest, TimerReachesTheDialogAndIsStoppedByIt)
{
    Start(SimulatedPlatform());
    IWindowPort& port = *m_window;
    port.EnableControl(IDC_BTN_UPDATE, true);
    port.EnableControl(IDC_BTN_CONNECT, false);
    port.SetTimer(0, 20);
    ASSERT_TRUE(WaitUntil([this] { return !Button(IDC_BTN_UPDATE).isEnabled(); }, 5000));
    EXPECT_TRUE(Button(IDC_BTN_CONNECT).isEnabled());

    port.EnableControl(IDC_BTN_UPDATE, true);
    QTest::qWait(200);
    EXPECT_TRUE(Button(IDC_BTN_UPDATE).isEnabled()) << "timer 0 still running";
}

// The log's menu opens from the mouse and from the keyboard alike, with the
// two commands and nothing else; keys that do not ask for a menu open none.
TEST_F(UpdaterWindowTest, LogMenuOpensFromTheMouseAndTheKeyboard)
{
    Start(SimulatedPlatform());
    struct Case {
        const char* name;
        std::function<void(QListWidget&)> act;
        bool opens;
    };
    const Case cases[] = {
        {"right-click", [this](QListWidget&) { RightClickLog(); }, true},
        {"menu key", [](QListWidget& log) { QTest::keyClick(&log, Qt::Key_Menu); }, true},
        {"Shift+F10", [](QListWidget& log) { QTest::keyClick(&log, Qt::Key_F10, Qt::ShiftModifier); }, true},
        // What a platform sends for the menu key on its own.
        {"keyboard menu request",
         [](QListWidget& log) {
             QContextMenuEvent request(QContextMenuEvent::Keyboard, QPoint(0, 0), log.mapToGlobal(QPoint(0, 0)));
             QApplication::sendEvent(&log, &request);
         },
         true},
        {"F10 alone", [](QListWidget& log) { QTest::keyClick(&log, Qt::Key_F10); }, false},
        {"Ctrl+F10", [](QListWidget& log) { QTest::keyClick(&log, Qt::Key_F10, Qt::ControlModifier); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Log().setFocus();
        ASSERT_EQ(QApplication::activePopupWidget(), nullptr);
        c.act(Log());
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!c.opens) {
            EXPECT_EQ(menu, nullptr);
            continue;
        }
        ASSERT_NE(menu, nullptr);
        EXPECT_TRUE(menu->isVisible());
        QStringList items;
        for (const QAction* action : menu->actions()) {
            items.push_back(action->text());
            EXPECT_TRUE(action->isEnabled()) << action->text().toStdString();
        }
        EXPECT_EQ(items, (QStringList{QStringLiteral("Copy log"), QStringLiteral("Save log\u2026")}));
        menu->close();
    }
    EXPECT_TRUE(m_window->isVisible());
}

TEST_F(UpdaterWindowTest, CopyLogPutsTheSupportLogOnTheClipboard)
{
    Start(SimulatedPlatform());
    QTest::mouseClick(&Button(IDC_BTN_CONNECT), Qt::LeftButton);
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));

    QMenu* menu = RightClickLog();
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(ChooseFromMenu(*menu, QStringLiteral("Copy log")));
    EXPECT_FALSE(menu->isVisible());
    const std::string copied = QGuiApplication::clipboard()->text().toStdString();
    EXPECT_EQ(copied, SupportLogText());
    EXPECT_NE(copied.find("  Current version: v01.25\n"), std::string::npos) << copied;
    EXPECT_TRUE(m_answerer->Boxes().empty());
}

// "Save log…" writes the support log where the person said, replacing what
// was there; Cancel writes nothing; a place that cannot take the log is named
// in a box with the system's reason, and no file is left behind.
TEST_F(UpdaterWindowTest, SaveLogWritesTheFileOrSaysWhyNot)
{
    CSaveAnsweringWindow& window = StartAnsweringSaves(SimulatedPlatform());
    QTest::mouseClick(&Button(IDC_BTN_CONNECT), Qt::LeftButton);
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString fresh = folder.filePath(QStringLiteral("fresh log.txt"));
    const QString existing = folder.filePath(QStringLiteral("existing.txt"));
    {
        QFile old(existing);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write(QByteArray(100000, 'x'));
    }
    const QString missingFolder = folder.filePath(QStringLiteral("no such folder/log.txt"));
    const bool haveFullDevice = QFile::exists(QStringLiteral("/dev/full"));

    struct Case {
        const char* name;
        QString answer;       // empty: Cancel
        QString reason;       // empty: saved without a box
        QString mustNotExist; // a path the failure must not create
    };
    std::vector<Case> cases = {
        {"new file", fresh, {}, {}},
        {"existing file", existing, {}, {}},
        {"Cancel", {}, {}, {}},
        {"missing folder", missingFolder, QStringLiteral("No such file or directory"), missingFolder},
        {"a folder", folder.path(), QStringLiteral("Is a directory"), {}},
    };
    if (haveFullDevice) {
        cases.push_back({"full disk", QStringLiteral("/dev/full"), QStringLiteral("No space left on device"), {}});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        window.answer = [&c] { return c.answer; };
        const std::size_t boxesBefore = m_answerer->Boxes().size();
        const QStringList filesBefore = QDir(folder.path()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);

        QMenu* menu = RightClickLog();
        ASSERT_NE(menu, nullptr);
        ASSERT_TRUE(ChooseFromMenu(*menu, QStringLiteral("Save log\u2026")));
        EXPECT_EQ(window.suggested.back(), QDir::home().filePath(QStringLiteral("qx17-updater-log.txt")));

        if (c.reason.isEmpty()) {
            EXPECT_EQ(m_answerer->Boxes().size(), boxesBefore);
            if (!c.answer.isEmpty()) {
                QFile saved(c.answer);
                ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
                EXPECT_EQ(saved.readAll().toStdString(), SupportLogText());
            } else {
                EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot), filesBefore);
            }
            continue;
        }
        ASSERT_EQ(m_answerer->Boxes().size(), boxesBefore + 1);
        const SeenBox& box = m_answerer->Boxes().back();
        EXPECT_EQ(box.caption, m_window->windowTitle());
        EXPECT_EQ(box.icon, QMessageBox::Critical);
        EXPECT_EQ(box.buttons, QStringList{QStringLiteral("OK")});
        EXPECT_TRUE(box.text.startsWith(QStringLiteral("The log could not be saved"))) << box.text.toStdString();
        EXPECT_TRUE(box.text.contains(c.answer)) << box.text.toStdString();
        EXPECT_TRUE(box.text.contains(c.reason)) << box.text.toStdString();
        if (!c.mustNotExist.isEmpty()) {
            EXPECT_FALSE(QFileInfo::exists(c.mustNotExist));
            EXPECT_FALSE(QFileInfo::exists(QFileInfo(c.mustNotExist).path()));
        }
        EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot), filesBefore);
    }
    EXPECT_TRUE(m_window->isVisible());
}

// The window's own save dialog: it offers the log's name in the home folder,
// adds ".txt" to a bare name, and a signal that ends the program closes it
// with the window instead of waiting for the person.
TEST_F(UpdaterWindowTest, SaveDialogOffersTheNameAndGivesWayToASignal)
{
    Start(SimulatedPlatform());
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    std::function<void(QFileDialog&)> onDialog;
    QStringList offered;
    // A dialog left open after the signal would keep the test waiting for
    // ever; after a generous time the poll closes it and says so.
    QElapsedTimer sinceSignal;
    bool leftOpen = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr || !dialog->isVisible()) {
            return;
        }
        if (onDialog) {
            EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
            offered.push_back(dialog->selectedFiles().value(0));
            std::exchange(onDialog, nullptr)(*dialog);
        } else if (sinceSignal.isValid() && sinceSignal.elapsed() > 20000) {
            leftOpen = true;
            dialog->reject();
        }
    });
    poll.start(10);

    onDialog = [&folder](QFileDialog& dialog) {
        dialog.selectFile(folder.filePath(QStringLiteral("bare name")));
        // As the dialog's Save button does (QFileDialog keeps accept() to itself).
        static_cast<QDialog&>(dialog).accept();
    };
    QMenu* menu = RightClickLog();
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(ChooseFromMenu(*menu, QStringLiteral("Save log\u2026")));
    EXPECT_EQ(offered, QStringList{QDir::home().filePath(QStringLiteral("qx17-updater-log.txt"))});
    QFile saved(folder.filePath(QStringLiteral("bare name.txt")));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll().toStdString(), SupportLogText());

    onDialog = [&](QFileDialog&) {
        sinceSignal.start();
        m_window->EndBySignal(SIGTERM);
    };
    menu = RightClickLog();
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(ChooseFromMenu(*menu, QStringLiteral("Save log\u2026")));
    EXPECT_EQ(offered.size(), 2);
    EXPECT_FALSE(leftOpen) << "the signal left the save dialog open";
    ASSERT_TRUE(WaitUntil([this] { return !m_window->isVisible(); }));
    EXPECT_EQ(m_window->result(), IDCANCEL);
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files), QStringList{QStringLiteral("bare name.txt")});
    EXPECT_TRUE(m_answerer->Boxes().empty());
}

// The menu works while the worker adds to the log: what it hands out is the
// log as it stood, whole lines only, which the finished log goes on from.
TEST_F(UpdaterWindowTest, LogMenuWorksDuringAnUpdate)
{
    CSaveAnsweringWindow& window = StartAnsweringSaves(SimulatedPlatform());
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("during.txt"));
    window.answer = [&path] { return path; };
    QTest::mouseClick(&Button(IDC_BTN_CONNECT), Qt::LeftButton);
    QTest::mouseClick(&Button(IDC_BTN_UPDATE), Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([this] { return Progress().value() > 0; }));

    QMenu* menu = RightClickLog();
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(ChooseFromMenu(*menu, QStringLiteral("Copy log")));
    const std::string copied = QGuiApplication::clipboard()->text().toStdString();
    menu = RightClickLog();
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(ChooseFromMenu(*menu, QStringLiteral("Save log\u2026")));
    QFile saved(path);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const std::string written = saved.readAll().toStdString();

    ASSERT_TRUE(WaitUntil([this] { return Idle() && !m_answerer->Boxes().empty(); }, 60000));
    const std::string finished = SupportLogText();
    for (const std::string* taken : {&copied, &written}) {
        ASSERT_FALSE(taken->empty());
        EXPECT_EQ(taken->back(), '\n');
        EXPECT_EQ(finished.compare(0, taken->size(), *taken), 0) << *taken;
    }
    EXPECT_LE(copied.size(), written.size());
    EXPECT_NE(finished.find("  Update complete, new version is FW v01.26\n"), std::string::npos);
    ASSERT_EQ(m_answerer->Boxes().size(), 1U) << "the menu showed a box of its own";
}

TEST_F(UpdaterWindowTest, TickCountFollowsTheClock)
{
    CUpdaterWindow window(SimulatedPlatform());
    const std::uint32_t first = window.TickCount();
    QTest::qSleep(50);
    const std::uint32_t elapsed = window.TickCount() - first;
    EXPECT_GE(elapsed, 50U);
}

} // namespace
} // namespace qx17
