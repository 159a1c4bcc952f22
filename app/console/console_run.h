// The console program's runs, shared by console_program.cpp (one update, the
// listing, the waits) and station.cpp (unit after unit).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/console/command_line.h"
#include "app/console/console_face.h"
#include "app/console/controllers.h"
#include "app/console/interrupt_policy.h"
#include "app/console/run_outcome.h"
#include "app/assembly/updater_app.h"
#include "app/console/log_file.h"
#include "app/console/progress_lines.h"

namespace qx17 {

class CConsoleProgram {
public:
    CConsoleProgram(const CommandLine& line, CInterruptPolicy& policy, CJsonLines* json, bool statusLine);

    int Run();
    // Says on standard error where a trace file stopped taking lines (a full
    // disk), if it did.
    void SayWhereTheTraceStopped() const;

private:
    int RunList();
    int RunOne();
    int RunStation();
    // Connect, the question, the update: one controller from start to end.
    RunOutcome RunUnit(CConsoleFace& face, const std::optional<FoundController>& expected);
    RunOutcome RunUnitSteps(CConsoleFace& face, const std::optional<FoundController>& expected);
    // Asks the person at the terminal whether to erase the controller.
    bool Confirmed(const CUpdateSession& session, DeviceVariant variant);
    std::unique_ptr<CConsoleFace> StartFace();
    // Keeps why the unit did not complete, and says it on standard error.
    void Explain(RunOutcome& outcome, const RunFailure& failure);

    // The controllers in their boot loader that the platform lists (only the
    // one --device names, with it). Nullopt when the platform can't list.
    std::optional<std::vector<FoundController>> Controllers(const CDescriptorTable& descriptors);
    // Refuses to pick one of several controllers. Returns kExitUsage.
    int RefuseSeveral(const std::vector<FoundController>& controllers);
    enum class WaitEnd { Arrived, TimedOut, Interrupted, Failed };
    WaitEnd WaitForController(IHidBusWatch& watch, const CDescriptorTable& descriptors, const std::string& what,
                              std::vector<FoundController>& found);
    WaitEnd WaitForDeparture(IHidBusWatch& watch, const std::string& node);
    std::unique_ptr<IHidBusWatch> Watch(const char* option);
    // A platform service that an option needs; false, after reporting, when
    // the platform lacks it.
    bool NeedListing(const char* option);

    const CommandLine& m_line;
    CInterruptPolicy& m_policy;
    CJsonLines* m_json;
    const bool m_bTerminal;
    const bool m_bStatusLine;
    std::unique_ptr<CQX17UpdaterApp> m_app;
    std::shared_ptr<IHidPlatform> m_platform;
    std::shared_ptr<IHidPlatform> m_selected; // m_platform, narrowed to --device when given
    std::unique_ptr<ISessionObserver> m_progressLines;
    std::unique_ptr<CLogFile> m_logFile;
};

} // namespace qx17
