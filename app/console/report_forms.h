// The forms of CReport (report.h): each turns what a run says into what one
// kind of reader takes. Inside the console library only.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/console/report.h"
#include "app/console/screen.h"
#include "app/console/writer.h"

namespace qx17 {

class IUnitForm {
public:
    virtual ~IUnitForm() = default;
    virtual void StartedUp(const CUpdateSession& /*session*/) {}
    virtual void Log(const std::string& /*text*/) {}
    virtual void Box(const std::string& /*caption*/, const std::string& /*text*/) {}
    // The step or the position changed; the position never goes down.
    virtual void Progress(SessionPhase /*phase*/, int /*position*/) {}
    virtual void ConnectEnded(const ConnectResult& /*result*/) {}
    virtual void Connected(const RunOutcome& /*outcome*/) {}
    virtual void Note(const std::string& /*text*/) {}
    virtual void Ended(const RunOutcome& /*outcome*/) {}
};

class IRunForm {
public:
    virtual ~IRunForm() = default;
    // The form of one unit; null where this form says nothing of units.
    virtual std::unique_ptr<IUnitForm> Unit(CUnitView& unit) = 0;
    // The form is in place among the run's forms: its first words.
    virtual void Begin() {}
    virtual void Error(ErrorKind /*kind*/, const std::string& /*message*/, bool /*commandLine*/) {}
    virtual void Note(const std::string& /*text*/, bool /*withJson*/) {}
    virtual void Say(std::string_view /*type*/, const JsonObject& /*fields*/, const std::string& /*text*/) {}
    // An `error` of `kind` that names the controllers a person chooses from.
    virtual void Choices(ErrorKind /*kind*/, const std::string& /*message*/,
                         const std::vector<FoundController>& /*controllers*/)
    {
    }
    virtual void StartWaiting(const Waiting& /*waiting*/) {}
    virtual void Record(const RunOutcome& /*outcome*/, const std::string& /*time*/, const UnitCounts& /*counts*/) {}
    virtual void UnitGone(const UnitIdentity& /*unit*/) {}
    virtual void Summary(const std::string& /*line*/, const UnitCounts& /*counts*/, Ending /*ending*/) {}
    virtual void Result(const RunOutcome& /*outcome*/) {}
};

std::unique_ptr<IRunForm> MakeJsonForm(Channel out, Channel err);
// `screen` is null unless standard error is a terminal that redraws lines.
std::unique_ptr<IRunForm> MakeTextForm(const CReport::Setup& setup, Channel out, Channel err, CScreen* screen,
                                       std::function<void()> flush);
std::unique_ptr<IRunForm> MakeLogForm(Channel log);

} // namespace qx17
