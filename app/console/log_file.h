// --log FILE: the whole run as a person can send it to a support desk (the
// form of app/support/support_log.h), written line by line as it comes, with
// each unit's identity and outcome at its end.
#pragma once

#include <fstream>
#include <memory>
#include <string>

#include "app/console/run_outcome.h"
#include "app/support/support_log.h"

namespace qx17 {

class CLogFile final : public CSupportLog {
public:
    // Appends to `path`; null, with the reason in `error`, when it can't be
    // opened.
    static std::unique_ptr<CLogFile> Open(const std::string& path, std::string& error);

    // A unit's end: its identity and outcome, and why it failed.
    void Outcome(const RunOutcome& outcome);

private:
    explicit CLogFile(std::ofstream file);

    std::ofstream m_file;
};

} // namespace qx17
