// The support log form (--log FILE): the run as a person sends it to a support
// desk, in the support log's own form (app/support/support_log.h), every line
// stamped when it was said. Where units run side by side each of their lines
// carries the unit's name after the time. Notes, errors and the summary come
// in the form they are shown in already, and are not escaped again.
#include "app/console/report_forms.h"

#include "app/support/support_log.h"

namespace qx17 {

namespace {

CSupportLog::Sink To(Channel log)
{
    return [log](const std::string& line) { log.Post(line + "\n"); };
}

class CLogUnitForm final : public IUnitForm {
public:
    CLogUnitForm(Channel log, const std::string& tag) : m_log(To(log), tag) {}

    void StartedUp(const CUpdateSession& session) override { m_log.Firmware(session); }
    void Log(const std::string& text) override { m_log.Line(text); }
    void Box(const std::string& /*caption*/, const std::string& text) override { m_log.Line("[box] " + text); }
    void ConnectEnded(const ConnectResult& result) override { m_log.OnConnectEnded(result); }
    void Note(const std::string& text) override { m_log.ShownLine("[note] " + text); }

    void Ended(const RunOutcome& outcome) override
    {
        std::string text = "[outcome] " + std::string(outcome.status.Word()) + " (exit " +
                           std::to_string(outcome.status.Exit()) + ")";
        if (!outcome.node.empty())
            text += ", node " + outcome.node;
        if (!outcome.port.empty())
            text += ", port " + outcome.port;
        if (!outcome.serial.empty())
            text += ", serial " + outcome.serial;
        if (!outcome.oldVersion.empty())
            text += ", version " + outcome.oldVersion + (outcome.newVersion.empty() ? "" : " -> " + outcome.newVersion);
        m_log.Line(text);
        if (outcome.failure)
            m_log.Line("[failure] " + FailureLine(*outcome.failure));
    }

private:
    CSupportLog m_log;
};

class CLogForm final : public IRunForm {
public:
    explicit CLogForm(Channel log) : m_channel(log), m_log(To(log)) {}

    void Begin() override { m_log.Header("qx17-updater-cli"); }

    std::unique_ptr<IUnitForm> Unit(CUnitView& unit) override
    {
        // Tagged with the unit's name where units run side by side.
        return std::make_unique<CLogUnitForm>(m_channel, unit.Prefix());
    }

    void Error(ErrorKind /*kind*/, const std::string& message, bool /*commandLine*/) override
    {
        m_log.ShownLine("[error] " + message);
    }
    void Note(const std::string& text, bool /*withJson*/) override { m_log.ShownLine("[note] " + text); }
    // The support desk sees what the person was asked to choose from.
    void Choices(ErrorKind /*kind*/, const std::string& message,
                 const std::vector<FoundController>& controllers) override
    {
        m_log.ShownLine("[error] " + message + ":");
        for (const FoundController& controller : controllers)
            m_log.ShownLine("[error]   " + DescribeController(controller));
    }
    void Summary(const std::string& line, const UnitCounts& /*counts*/, Ending /*ending*/) override
    {
        m_log.ShownLine("[summary] " + line);
    }

    void Result(const RunOutcome& outcome) override
    {
        // A unit's own end is in its lines already.
        if (!outcome.unit)
            m_log.Line("[outcome] " + std::string(outcome.status.Word()) + " (exit " +
                       std::to_string(outcome.status.Exit()) + ")");
    }

private:
    const Channel m_channel;
    CSupportLog m_log;
};

} // namespace

std::unique_ptr<IRunForm> MakeLogForm(Channel log)
{
    return std::make_unique<CLogForm>(log);
}

} // namespace qx17
