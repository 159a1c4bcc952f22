// What the application puts together around a trace: the decorator over the
// platform it picked, the session's steps told to it, a window's trace saved
// beside its log, and the units' lines tagged.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/assembly/updater_app.h"
#include "session/update_session.h"
#include "tests/dialog/dialog_fixture.h"
#include "tests/support/environment.h"
#include "tests/support/files.h"
#include "tests/support/temporary_folder.h"
#include "trace/trace_format.h"
#include "trace/trace_writer.h"

namespace qx17::test {
namespace {

class TracedAppTest : public DialogTest {
protected:
    TracedAppTest()
    {
        std::string error;
        EXPECT_TRUE(app.InitInstance(error)) << error;
        app.StartTrace(writer, "qx17-updater");
    }

    Trace ReadBack(const std::string& text) const
    {
        const TraceRead read = ReadTrace(text);
        EXPECT_TRUE(read.ok) << read.error;
        return read.trace;
    }

    CScopedVariable device{"QX17_DEVICE", "simulated"};
    CScopedVariable script{"QX17_SIM_SCRIPT", std::nullopt};
    CQX17UpdaterApp app{{"qx17-updater"}};
    std::shared_ptr<CTraceWriter> writer = CTraceWriter::InMemory();
    const CTemporaryFolder folder{"qx17-app-trace"};
};

TEST_F(TracedAppTest, AWindowsTraceHasEveryStepAndIsSavedBesideItsLog)
{
    Make(CResourceStore::Embedded(), FastTimings(),
         [this](IWindowPort& shownOn, std::shared_ptr<IHidPlatform>, const CResourceStore& store, DialogTimings timings) {
             return std::make_unique<CQX17UpdaterDlg>(shownOn, app.Platform(), store, timings);
         });
    ASSERT_TRUE(app.StartDialog(*dialog));
    dialog->OnBnClickedConnect();
    UpdateAndWait();
    ASSERT_EQ(dialog->LastUpdateOutcome(), UpdateOutcome::Completed);

    std::filesystem::path failed;
    std::string error;
    ASSERT_TRUE(dialog->SaveLog(folder / "support.txt", failed, error)) << failed << ": " << error;
    EXPECT_EQ(ReadFile(folder / "support.txt"), dialog->SupportLog().Text());
    const Trace trace = ReadBack(ReadFile(folder / "support.trace.jsonl"));
    EXPECT_EQ(trace.header.program, "qx17-updater");
    ASSERT_EQ(trace.header.firmware.size(), 2u);
    EXPECT_EQ(trace.header.firmware[0].version, "01.26");
    EXPECT_EQ(trace.header.firmware[0].sha256.size(), 64u);
    ASSERT_EQ(trace.controllers.size(), 1u);
    EXPECT_EQ(trace.controllers[0].serial, "SIM0001");
    // The greeting, the erase, every data report, the version and the end,
    // each a write and a read, each with its step.
    ASSERT_EQ(trace.transfers.size(), 2u * (1 + 1 + 8192 + 1 + 1));
    std::vector<std::string> steps;
    for (const TraceTransfer& transfer : trace.transfers) {
        if (steps.empty() || steps.back() != transfer.phase)
            steps.push_back(transfer.phase);
        EXPECT_FALSE(transfer.unit);
    }
    EXPECT_EQ(steps, (std::vector<std::string>{"start", "erase", "data", "version", "end"}));

    // The trace's file is named in the failure when it can't be written.
    std::filesystem::create_directory(folder / "blocked.trace.jsonl");
    EXPECT_FALSE(dialog->SaveLog(folder / "blocked.txt", failed, error));
    EXPECT_EQ(failed, folder / "blocked.trace.jsonl");
    EXPECT_FALSE(error.empty());
}

TEST_F(TracedAppTest, EachUnitsSessionTellsItsOwnStepsAndCarriesItsNumber)
{
    UnitLink link = app.LinkOfUnit(7);
    CUpdateSession session(link.platform, CResourceStore::Embedded(), FastTimings());
    ASSERT_TRUE(app.StartSession(session, link));
    ASSERT_EQ(session.Connect().outcome, ConnectOutcome::Connected);
    // A unit after another on the one session: the next connection's number.
    app.TraceUnit(8);
    CUpdateSession station(app.Platform(), CResourceStore::Embedded(), FastTimings());
    ASSERT_TRUE(app.StartSession(station));
    ASSERT_EQ(station.Connect().outcome, ConnectOutcome::Connected);

    const Trace trace = ReadBack(writer->Text());
    EXPECT_EQ(trace.Units(), (std::vector<unsigned>{7, 8}));
    ASSERT_EQ(trace.transfers.size(), 4u);
    for (const TraceTransfer& transfer : trace.transfers)
        EXPECT_EQ(transfer.phase, "start") << transfer.line;
    EXPECT_EQ(trace.transfers.front().unit, 7u);
    EXPECT_EQ(trace.transfers.back().unit, 8u);
}

} // namespace
} // namespace qx17::test
