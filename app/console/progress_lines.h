// Progress for a log that is not a terminal (a CI job, a station's journal):
// one plain line at each step of a unit and at every tenth of the download,
// each with the time since the unit began. A terminal gets the bar instead.
#pragma once

#include <chrono>
#include <string>

#include "app/console/output.h"
#include "session/session_events.h"

namespace qx17 {

class CProgressLines final : public ISessionObserver {
public:
    // `prefix` starts every line (a unit's identity where several run).
    explicit CProgressLines(COutput& out, std::string prefix = {}) : m_out(out), m_prefix(std::move(prefix)) {}

    void OnLog(const std::wstring& /*line*/) override {}
    void OnBox(const std::wstring& /*text*/) override {}
    void OnPhase(SessionPhase phase) override;
    void OnProgressRange(int low, int high) override;
    void OnProgress(int position) override;

private:
    void Line(const std::string& text);

    COutput& m_out;
    std::string m_prefix;
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
    int m_nLow = 0;
    int m_nHigh = kProgressMax;
    int m_nTenthsShown = -1;
};

} // namespace qx17
