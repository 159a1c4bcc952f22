// The log as a person can send it to a support desk: a first line naming the
// program, the run, the machine and the platform, the firmware the program
// carries, then every log line and box with the time it came, the controller
// that was connected and how each Connect and update ended. The console
// program writes it to --log FILE as it comes; the windows keep it for their
// "Copy log" and "Save log..." commands. Both give the same form.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "session/update_session.h"

namespace qx17 {

class CSupportLog : public ISessionObserver {
public:
    // Receives each stamped line (no line end) as it comes, in order.
    using Sink = std::function<void(const std::string& line)>;

    // Keeps every line, for Text() and SaveTo().
    CSupportLog() = default;
    // Hands each line to `sink` and keeps none. `tag` goes after each line's
    // time (the unit's name where one log holds several units side by side).
    explicit CSupportLog(Sink sink, std::string tag = {})
        : m_sink(std::move(sink))
        , m_strTag(std::move(tag))
    {
    }

    // "<program> <version>, run <id> on <host> (<platform>)".
    void Header(std::string_view program);
    // The versions of the images the program carries, once start-up has read
    // them.
    void Firmware(const CUpdateSession& session);
    // Any line of the caller's own, stamped as the others.
    void Line(std::string_view text);
    // The same for a line whose outside text is already in the shown form
    // (app/support/shown_text.h), as the console program's notes and errors
    // are: it is kept as it is, so that nothing in it is escaped twice.
    void ShownLine(std::string_view text);

    // How a Connect or an update ended, and why it failed where it did.
    void ConnectOutcome(const ConnectResult& result);
    void UpdateOutcome(const UpdateResult& result);

    // The kept lines, each ending in a line feed (UTF-8).
    std::string Text() const;
    // Writes Text() to `path`, replacing what was there; false with the
    // system's reason in `error` when it could not be written whole.
    bool SaveTo(const std::filesystem::path& path, std::string& error) const;

    void OnLog(const std::wstring& line) override;
    void OnBox(const std::wstring& text) override;
    void OnConnectEnded(const ConnectResult& result) override;

private:
    void Stamped(std::string shown);

    mutable std::mutex m_mutex;
    Sink m_sink;
    const std::string m_strTag;
    std::vector<std::string> m_lines;
};

} // namespace qx17
