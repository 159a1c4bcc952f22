// The JSON Lines form: every object on standard output, one line each. What
// must reach someone (a box, an error, a unit's record, the result) goes to
// standard error once standard output has gone.
#include "app/console/report_forms.h"

#include <optional>

#include "app/support/controller_line.h"
#include "session/phase_words.h"

namespace qx17 {

namespace {

class CJsonUnitForm final : public IUnitForm {
public:
    CJsonUnitForm(const CUnitView& unit, Channel out, Channel err) : m_unit(unit), m_out(out), m_err(err) {}

    void Log(const std::string& text) override { Write("log", {{"text", text}}); }

    void Box(const std::string& caption, const std::string& text) override
    {
        m_out.Post(Line("box", {{"caption", caption}, {"text", text}}), this, m_err);
    }

    void Progress(SessionPhase phase, int position) override
    {
        std::string line =
            Line("progress", {{"phase", PhaseWord(phase)}, {"position", position}, {"low", 0}, {"high", kProgressMax}});
        // Each step reaches the reader; of the positions within one, only the
        // newest matters to a reader that is behind.
        if (phase != m_phase)
            m_out.Post(std::move(line), this);
        else
            m_out.PostLatest(std::move(line), this);
        m_phase = phase;
    }

    void Connected(const RunOutcome& outcome) override
    {
        Write("connected", {{"variant", outcome.variant.value_or(0)},
                            {"node", ShownOrNull(outcome.node)},
                            {"port", ShownOrNull(outcome.port)},
                            {"serial", ShownOrNull(outcome.serial)},
                            {"version", outcome.oldVersion},
                            {"firmwareVersion", TextOrNull(outcome.firmwareVersion)},
                            {"carried", TextOrNull(std::string(CarriedWord(
                                            CompareFirmware(outcome.firmwareVersion, outcome.oldVersion))))}});
    }

private:
    std::string Line(std::string_view type, const JsonObject& fields) const
    {
        JsonObject object{{"unit", m_unit.Identity().Json()}};
        for (const auto& [key, value] : fields.items())
            object[key] = value;
        return JsonLine(type, object);
    }

    void Write(std::string_view type, const JsonObject& fields) { m_out.Post(Line(type, fields), this); }

    const CUnitView& m_unit;
    const Channel m_out;
    const Channel m_err;
    std::optional<SessionPhase> m_phase; // of the last progress
};

class CJsonForm final : public IRunForm {
public:
    CJsonForm(Channel out, Channel err) : m_out(out), m_err(err) {}

    std::unique_ptr<IUnitForm> Unit(CUnitView& unit) override
    {
        return std::make_unique<CJsonUnitForm>(unit, m_out, m_err);
    }

    void Error(ErrorKind kind, const std::string& message, bool /*commandLine*/) override
    {
        Kept("error", {{"kind", ErrorWord(kind)}, {"message", message}});
    }

    void Note(const std::string& text, bool withJson) override
    {
        if (withJson)
            m_err.Post("qx17-updater-cli: " + text + "\n");
    }

    void Say(std::string_view type, const JsonObject& fields, const std::string& /*text*/) override
    {
        m_out.Post(JsonLine(type, fields));
    }

    // The choices go inside the error, so that a reader of --list never takes
    // a controller that --device did not match for one it listed; several
    // refused have also always followed as controller objects.
    void Choices(ErrorKind kind, const std::string& message, const std::vector<FoundController>& controllers) override
    {
        JsonObject choices = JsonObject::array();
        for (const FoundController& controller : controllers)
            choices.push_back(ControllerJson(controller));
        Kept("error", {{"kind", ErrorWord(kind)}, {"message", message}, {"controllers", choices}});
        if (kind != ErrorKind::SeveralControllers)
            return;
        for (const FoundController& controller : controllers)
            m_out.Post(JsonLine("controller", ControllerJson(controller)));
    }

    void StartWaiting(const Waiting& waiting) override
    {
        m_out.Post(JsonLine("waiting", {{"for", WaitingWord(waiting.what)},
                                        {"device", waiting.device ? JsonObject(ShownSelection(*waiting.device)) : JsonObject()},
                                        {"seconds", waiting.seconds ? JsonObject(*waiting.seconds) : JsonObject()}}));
    }

    void Record(const RunOutcome& outcome, const std::string& time, const UnitCounts& /*counts*/) override
    {
        Kept("record", RecordJson(outcome, time));
    }

    void Summary(const std::string& /*line*/, const UnitCounts& counts, Ending ending) override
    {
        m_out.Post(JsonLine("summary", {{"units", counts.Units()},
                                        {"completed", counts.completed},
                                        {"failed", counts.failed},
                                        {"skipped", counts.skipped},
                                        {"notStarted", counts.notStarted},
                                        {"ending", EndingWord(ending)}}));
    }

    void Result(const RunOutcome& outcome) override { Kept("result", OutcomeJson(outcome)); }

private:
    // An object that must reach someone, on standard error where standard output has gone.
    void Kept(std::string_view type, const JsonObject& fields) { m_out.Post(JsonLine(type, fields), nullptr, m_err); }

    const Channel m_out;
    const Channel m_err;
};

} // namespace

std::unique_ptr<IRunForm> MakeJsonForm(Channel out, Channel err)
{
    return std::make_unique<CJsonForm>(out, err);
}

} // namespace qx17
