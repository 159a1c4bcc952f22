// --log FILE: where the support log of a run goes (the form of
// app/support/support_log.h), a regular file appended to line by line.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "app/console/output.h"
#include "app/console/regular_file.h"

namespace qx17 {

class CLogFile final : public ISink {
public:
    // Appends to `path` (a regular file only); null, with the reason in
    // `error`, when it can't be used.
    static std::unique_ptr<CLogFile> Open(const std::string& path, std::string& error);

    // Called once, with the system's reason, when a write first fails; the
    // lines after it are dropped.
    void OnFailure(std::function<void(const std::string& reason)> told) { m_told = std::move(told); }

    bool Write(std::string_view text) override;
    // Why the log could not be written; empty while it could.
    std::string Failure() const;

private:
    explicit CLogFile(std::unique_ptr<CRegularFile> file) : m_file(std::move(file)) {}

    std::unique_ptr<CRegularFile> m_file;
    std::function<void(const std::string&)> m_told;
    mutable std::mutex m_mutex;
    std::string m_strFailure; // under m_mutex
};

} // namespace qx17
