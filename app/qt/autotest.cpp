#include "app/qt/autotest.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>

#include <cstdio>

#include "app/qt/updater_window.h"

namespace qx17 {

CAutotestDriver::CAutotestDriver(const QStringList& steps, QObject* parent) : QObject(parent), m_steps(steps)
{
    connect(&m_poll, &QTimer::timeout, this, &CAutotestDriver::Poll);
    m_poll.start(50);
}

void CAutotestDriver::Report(const QString& text)
{
    std::fprintf(stderr, "qx17-autotest: %s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
}

void CAutotestDriver::Click(int controlId)
{
    // Queued, so that this poll returns first: a handler that opens a message
    // box runs a nested loop, and the poll must keep running to answer it.
    auto* button = static_cast<QPushButton*>(m_window->Control(static_cast<ControlId>(controlId)));
    m_bStepStarted = true;
    m_bClickReturned = false;
    m_nBoxesAtStepStart = m_nBoxesAnswered;
    QMetaObject::invokeMethod(
        this,
        [this, button] {
            button->click();
            m_bClickReturned = true;
        },
        Qt::QueuedConnection);
}

void CAutotestDriver::Poll()
{
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        Report(QStringLiteral("message box \"%1\": %2").arg(box->windowTitle(), box->text()));
        box->button(QMessageBox::Ok)->click();
        ++m_nBoxesAnswered;
        return;
    }
    if (m_window == nullptr || m_bFinished || !m_window->isVisible()) {
        return;
    }
    if (m_steps.isEmpty()) {
        m_bFinished = true;
        // What the screenshot should show, for the script to check in words.
        const auto* progress = static_cast<QProgressBar*>(m_window->Control(IDC_PROGRESS));
        const auto* clock = static_cast<QLabel*>(m_window->Control(IDC_STATIC_TIME));
        Report(QStringLiteral("title \"%1\"").arg(m_window->windowTitle()));
        Report(QStringLiteral("progress %1 of %2").arg(progress->value()).arg(progress->maximum()));
        Report(QStringLiteral("clock %1").arg(clock->text()));
        Report(QStringLiteral("finished"));
        return;
    }
    const QString step = m_steps.front();
    const bool connectEnabled = m_window->IsControlEnabled(IDC_BTN_CONNECT);
    const bool updateEnabled = m_window->IsControlEnabled(IDC_BTN_UPDATE);
    if (step == QLatin1String("connect")) {
        if (!m_bStepStarted) {
            if (connectEnabled) {
                Click(IDC_BTN_CONNECT);
            }
            return;
        }
        if (!m_bClickReturned) {
            return;
        }
    } else if (step == QLatin1String("update")) {
        if (!m_bStepStarted) {
            if (!updateEnabled) {
                m_bFinished = true;
                Report(QStringLiteral("\"Update\" is not enabled; stopping"));
                return;
            }
            Click(IDC_BTN_UPDATE);
            return;
        }
        // Every run of the worker ends in one message box; once the worker has
        // returned and the timer has given "Connect" back, the window shows its
        // final state.
        const CQX17UpdaterDlg& dialog = m_window->Dialog();
        if (!m_bClickReturned || m_nBoxesAnswered == m_nBoxesAtStepStart || dialog.WorkerRunning() ||
            dialog.IsUpdating() || !connectEnabled) {
            return;
        }
    } else {
        m_bFinished = true;
        Report(QStringLiteral("unknown step \"%1\"; stopping").arg(step));
        return;
    }
    Report(QStringLiteral("%1 done").arg(step));
    m_steps.pop_front();
    m_bStepStarted = false;
}

} // namespace qx17
