// The update session a console run drives, and what shows it: on a terminal
// the dialog's face on the console window (log, boxes, bar, clock), with JSON
// Lines the session's events written as objects, with no dialog at all.
#pragma once

#include <memory>

#include "app/console/command_line.h"
#include "app/console/interrupt_policy.h"
#include "session/update_session.h"

namespace qx17 {

class CJsonLines;
class CQX17UpdaterApp;

class CConsoleFace {
public:
    virtual ~CConsoleFace() = default;

    virtual CUpdateSession& Session() = 0;
    // Start-up with the program's arguments, told whether the link is
    // simulated. False when a descriptor or an image could not be read.
    virtual bool StartUp(const CQX17UpdaterApp& app) = 0;
    // Returns once the update that was started has ended and everything it
    // reported has been shown.
    virtual void FinishUpdate() = 0;
    // A station's next unit: the bar starts empty and the clock at zero.
    virtual void BeginUnit() {}

    // A face for `json` (null for text). `platform` is the session's link.
    static std::unique_ptr<CConsoleFace> Make(const CommandLine& line, CInterruptPolicy& policy, CJsonLines* json,
                                              bool statusLine, std::shared_ptr<IHidPlatform> platform);
};

// Writes a session's events as JSON Lines: "log", "box" (with the caption a
// window would show), and "progress" whenever the bar's position changes.
class CJsonSessionWriter final : public ISessionObserver {
public:
    CJsonSessionWriter(CJsonLines& json, const CUpdateSession& session) : m_json(json), m_session(session) {}

    // The caption boxes get from now on: the session's title once its
    // start-up has set it.
    void TakeTitle() { m_bTitled = true; }

    void OnLog(const std::wstring& line) override;
    void OnBox(const std::wstring& text) override;
    void OnProgressRange(int low, int high) override;
    void OnProgress(int position) override;

private:
    CJsonLines& m_json;
    const CUpdateSession& m_session;
    bool m_bTitled = false;
    int m_nLow = 0;
    int m_nHigh = kProgressMax;
    int m_nShown = 0;
    bool m_bReported = false;
};

} // namespace qx17
