// --log FILE: the whole run as a person can send it to a support desk: the
// program, its firmware, the machine and the platform, every log line and box
// with the time it came, and each unit's identity and outcome.
#pragma once

#include <fstream>
#include <memory>
#include <mutex>
#include <string>

#include "app/console/run_outcome.h"
#include "app/session/session_events.h"

namespace qx17 {

class CLogFile final : public ISessionObserver {
public:
    // Appends to `path`; null, with the reason in `error`, when it can't be opened.
    static std::unique_ptr<CLogFile> Open(const std::string& path, std::string& error);

    // The run's first line: program, run, machine, platform.
    void Header();
    // The firmware the program carries, once start-up has read it.
    void Firmware(const std::string& firmware);
    // A unit's end: its identity and outcome, and why it failed.
    void Outcome(const RunOutcome& outcome);

    void OnLog(const std::wstring& line) override;
    void OnBox(const std::wstring& text) override;
    void OnConnectEnded(const ConnectResult& result) override;

private:
    explicit CLogFile(std::ofstream file) : m_file(std::move(file)) {}
    void Line(const std::string& text);

    std::mutex m_mutex;
    std::ofstream m_file;
};

} // namespace qx17
