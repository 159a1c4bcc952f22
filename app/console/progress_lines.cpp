#include "app/console/progress_lines.h"

#include <algorithm>
#include <cstdio>

#include "session/phase_words.h"

namespace qx17 {

void CProgressLines::Line(const std::string& text)
{
    // Minutes are not folded into hours: 3725 seconds print as 62:05.
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - m_start).count();
    char clock[32];
    std::snprintf(clock, sizeof clock, "%02lld:%02lld", static_cast<long long>(elapsed / 60),
                  static_cast<long long>(elapsed % 60));
    m_out.Write(m_prefix + clock + " " + text + "\n");
}

void CProgressLines::OnPhase(SessionPhase phase)
{
    // Reading the files and checking the image take no time worth a line.
    if (phase == SessionPhase::StartUp || phase == SessionPhase::Check)
        return;
    if (phase == SessionPhase::Connect) {
        // Each unit's clock starts when it is greeted.
        m_start = std::chrono::steady_clock::now();
        m_nTenthsShown = -1;
    }
    if (phase == SessionPhase::Data)
        m_nTenthsShown = 0;
    Line(std::string(PhaseDoing(phase)));
}

void CProgressLines::OnProgressRange(int low, int high)
{
    m_nLow = low;
    m_nHigh = high;
}

void CProgressLines::OnProgress(int position)
{
    if (m_nHigh <= m_nLow)
        return;
    const long long span = m_nHigh - m_nLow;
    const long long done = std::min<long long>(std::max<long long>(position - m_nLow, 0), span);
    const int tenths = static_cast<int>(done * 10 / span);
    if (tenths <= m_nTenthsShown)
        return;
    m_nTenthsShown = tenths;
    Line(std::string(PhaseDoing(SessionPhase::Data)) + ": " + std::to_string(tenths * 10) + "%");
}

} // namespace qx17
