// A test-only driver for the real program: when QX17_AUTOTEST names steps
// ("connect", "update"), it presses the window's buttons as a person would,
// answers every message box with OK, and reports each finished step on stderr
// ("qx17-autotest: <step> done", then "qx17-autotest: finished") so that a
// script can take a screenshot at the right moment. Without the variable the
// program never creates it.
#pragma once

#include <QObject>
#include <QStringList>
#include <QTimer>

namespace qx17 {

class CUpdaterWindow;

class CAutotestDriver : public QObject {
    Q_OBJECT

public:
    // Steps in the order given; an unknown step is reported and ends the run.
    // Message boxes are answered from construction on, the steps start once a
    // window is attached.
    explicit CAutotestDriver(const QStringList& steps, QObject* parent = nullptr);
    void Attach(CUpdaterWindow& window) { m_window = &window; }

private:
    void Poll();
    void Report(const QString& text);
    void Click(int controlId);

    CUpdaterWindow* m_window = nullptr;
    QStringList m_steps;
    QTimer m_poll;
    bool m_bStepStarted = false;
    bool m_bClickReturned = false;
    int m_nBoxesAnswered = 0;
    int m_nBoxesAtStepStart = 0;
    bool m_bFinished = false;
};

} // namespace qx17
