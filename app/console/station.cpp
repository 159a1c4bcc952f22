/*
 * Updates units one after another as they are attached: wait for an arrival, run the unit, record
 * and report its outcome, wait until it has left. The interrupt policy is told the stage before
 * each wait and before each unit, and a refusal ends the loop. Each break leaves its reason in the
 * ending word and the exit status, from which the closing summary is made.
 */
#include "app/console/console_program.h"

#include <algorithm>

#include "app/console/console_run.h"
#include "app/console/json_lines.h"
#include "app/console/output.h"
#include "app/console/record_file.h"
#include "app/support/shown_text.h"

namespace qx17 {

int CConsoleProgram::RunStation()
{
    if (!NeedListing("--station"))
        return kExitUsage;
    std::unique_ptr<IHidBusWatch> watch = Watch("--station");
    if (!watch)
        return kExitUsage;

    // Stays null without a record path, so each later use tests it first. It is opened before any
    // unit is waited for, so a bad path stops the run before a controller is touched.
    std::unique_ptr<CRecordFile> record;
    if (m_line.recordPath) {
        std::string error;
        record = CRecordFile::Open(*m_line.recordPath, error);
        if (!record)
            return ReportUsageError("can't open the record file '" + ShownSafely(*m_line.recordPath) + "': " + error,
                                    m_json, "setting");
        if (record->FragmentEnded())
            ErrorLine("the record file '" + ShownSafely(*m_line.recordPath) +
                      "' ended in a cut-off line; the records start on a new line after it");
    }

    // One face serves all units, and the descriptor table is a reference into its session, so the
    // face must outlive the loop.
    const std::unique_ptr<CConsoleFace> face = StartFace();
    const CDescriptorTable& descriptors = face->Session().Descriptors();
    const std::string what = "the next unit" + (m_line.device ? " at " + *m_line.device : std::string());

    // Counts this run's units only. With 12 as the record file's last unit, the first unit here is
    // reported as 13, while the summary says 1.
    unsigned units = 0;
    // A record file that already holds units goes on counting from its last.
    const unsigned unitBase = record ? record->LastUnit() : 0;
    unsigned completed = 0;
    unsigned failed = 0;
    unsigned skipped = 0;
    int status = kExitCompleted;
    // The default for the breaks that set no ending of their own, which are those on an interrupt.
    const char* ending = "interrupted";
    for (;;) {
        std::vector<FoundController> found;
        if (!m_policy.Enter(CInterruptPolicy::Stage::Waiting, watch.get()))
            break;
        const WaitEnd arrival = WaitForController(*watch, descriptors, what, found);
        if (arrival == WaitEnd::Interrupted)
            break;
        if (arrival == WaitEnd::TimedOut) {
            ending = "timed-out";
            break;
        }
        if (arrival == WaitEnd::Failed) {
            ending = "platform-error";
            status = kExitUsage;
            break;
        }
        // With a device named, several matches don't stop the station: the first one found is
        // taken.
        if (found.size() > 1 && !m_line.device) {
            RefuseSeveral(found);
            ending = "several-controllers";
            status = kExitUsage;
            break;
        }
        // Entered before the unit is counted, so leaving here keeps the tallies adding up to the
        // number of units.
        if (!m_policy.Enter(CInterruptPolicy::Stage::FinishUnit))
            break;

        ++units;
        face->BeginUnit();
        RunOutcome outcome = RunUnit(*face, found.front());
        // The word is tested before the exit status: a skipped unit's usual status is also
        // kExitCompleted, and it would otherwise count as completed.
        if (outcome.status == "skipped")
            ++skipped;
        else if (outcome.exitStatus == kExitCompleted)
            ++completed;
        else
            ++failed;
        JsonObject entry{{"unit", unitBase + units}, {"time", UtcNow()}};
        const JsonObject fields = OutcomeJson(outcome);
        for (const auto& [key, value] : fields.items())
            entry[key] = value;
        if (record) {
            // One whole line per unit, out of the program and onto the disk at
            // once, so that a crash later (of the program or of the machine)
            // loses no unit that ended.
            std::string error;
            if (!record->Append(JsonLine("record", entry), error)) {
                // A unit without its record is a unit nobody can account for.
                ReportUsageError("can't write the record file '" + ShownSafely(*m_line.recordPath) + "': " + error +
                                     "; the station stops",
                                 m_json, "setting");
                // Leaves the function, not just the loop: neither this unit's line nor the summary
                // follows.
                return kExitUsage;
            }
        }
        if (m_json != nullptr) {
            m_json->Write("record", entry);
        } else {
            // Reads like "Unit 13: completed, SIM0003, 1.2 -> 1.3"; a version that is empty is
            // left out together with its separator.
            const std::string line =
                "Unit " + std::to_string(unitBase + units) + ": " + outcome.status + ", " +
                (outcome.node.empty() ? "no node" : ShownSafely(outcome.node)) +
                (outcome.oldVersion.empty() ? "" : ", " + ShownSafely(outcome.oldVersion)) +
                (outcome.newVersion.empty() ? "" : " -> " + ShownSafely(outcome.newVersion)) + "\n";
            // A unit's line is its result: it reaches standard error when
            // standard output has gone.
            if (!StandardOutput().Write(line))
                StandardError().Write(line);
        }
        if (m_bTerminal && m_json == nullptr)
            StandardError().Write("Station: " + std::to_string(completed) + " completed, " + std::to_string(failed) +
                                  " failed" + (skipped > 0 ? ", " + std::to_string(skipped) + " skipped" : "") +
                                  "\n");
        // A signal that came during the unit takes effect only here, after its outcome has been
        // recorded and reported.
        if (m_policy.Signal() != 0)
            break;

        // The same unit must never be updated twice: the next one is only
        // looked for once this one has left the bus.
        if (!m_policy.Enter(CInterruptPolicy::Stage::Waiting, watch.get()))
            break;
        // A unit that ended without a known node is followed by its interface path instead, so
        // that its departure can still be waited for.
        const std::string node = outcome.node.empty() ? found.front().interface.path : outcome.node;
        const WaitEnd departure = WaitForDeparture(*watch, node);
        if (departure == WaitEnd::Interrupted)
            break;
        if (departure == WaitEnd::Failed) {
            ending = "platform-error";
            status = kExitUsage;
            break;
        }
    }
    // Some breaks arrive with the Waiting stage still set, which was given the watch; the watch is
    // destroyed when this function returns.
    m_policy.Enter(CInterruptPolicy::Stage::FinishUnit);
    // A failed unit changes only a status that is still 0: one failure and then a time-out exits
    // with 1, but after a platform error it stays 2.
    if (status == kExitCompleted && failed > 0)
        status = kExitUpdateFailed;

    // The ending word goes into the summary; the result says "station-ended" whatever the reason.
    if (m_json != nullptr) {
        m_json->Write("summary", {{"units", units}, {"completed", completed}, {"failed", failed}, {"skipped", skipped}, {"ending", ending}});
        m_json->Write("result", ResultJson("station-ended", status));
    } else {
        StandardError().Write("Station ended (" + std::string(ending) + "): " + std::to_string(units) + " units, " +
                              std::to_string(completed) + " completed, " + std::to_string(failed) + " failed" +
                              (skipped > 0 ? ", " + std::to_string(skipped) + " skipped" : "") + "\n");
    }
    return status;
}

} // namespace qx17
