// The update session with no window at all: what it tells its observers, in
// which order and on which thread, and the outcomes it hands back.
#include <gtest/gtest.h>

#include <atomic>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "session/update_session.h"
#include "sim/fault_script.h"
#include "sim/sim_platform.h"
#include "resources/resource_store.h"
#include "resources/variant_resources.h"
#include "tests/dialog/dialog_fixture.h"

namespace qx17::test {
namespace {

// One event as the observer saw it.
struct Seen {
    // One kind for each callback of the observer. It also settles what value means: the phase or
    // outcome as an int, the width of a range, or a bar position; for Log, Box and Begun it stays
    // 0.
    enum Kind { Log, Box, Phase, Range, Progress, ConnectEnded, Begun, Decided, Ended } kind;
    std::wstring text;
    int value = 0;
    // What the session said of itself at the moment of the event, so a test can check it after the
    // session has moved on.
    SessionActivity activity = SessionActivity::Idle;
    std::thread::id thread;
};

// Records every event; a box can be held open until the test releases it.
class CRecordingObserver final : public ISessionObserver {
public:
    explicit CRecordingObserver(const CUpdateSession& session) : m_session(session) {}

    void OnLog(const std::wstring& line) override { Add(Seen::Log, line); }
    void OnBox(const std::wstring& text) override
    {
        // Recorded before the lock below is taken, because Add locks m_mutex itself and a
        // std::mutex can't be locked twice by one thread. It also means the box is already in the
        // events when WaitForOpenBox returns.
        Add(Seen::Box, text);
        std::unique_lock lock(m_mutex);
        m_boxOpen = true;
        m_changed.notify_all();
        // The wait gives up m_mutex while it blocks, so the test thread can still read events and
        // release the box. With no hold set the condition is true at once and the box closes by
        // itself.
        m_changed.wait(lock, [this] { return !m_holdBoxes; });
        m_boxOpen = false;
    }
    void OnPhase(SessionPhase phase) override { Add(Seen::Phase, L"", static_cast<int>(phase)); }
    // Only the width is kept, so 0 to 100 and 50 to 150 would both be recorded as 100.
    void OnProgressRange(int low, int high) override { Add(Seen::Range, L"", high - low); }
    void OnProgress(int position) override { Add(Seen::Progress, L"", position); }
    void OnConnectEnded(const ConnectResult& result) override
    {
        Add(Seen::ConnectEnded, result.version, static_cast<int>(result.outcome));
    }
    void OnUpdateBegun() override { Add(Seen::Begun); }
    void OnUpdateDecided(const UpdateResult& result) override
    {
        Add(Seen::Decided, result.message, static_cast<int>(result.outcome));
    }
    void OnUpdateEnded(const UpdateResult& result) override
    {
        Add(Seen::Ended, result.message, static_cast<int>(result.outcome));
    }

    // The flag is read when a box opens, so set it before starting whatever shows the box; a box
    // that has already closed is not brought back.
    void HoldBoxes()
    {
        const std::lock_guard lock(m_mutex);
        m_holdBoxes = true;
    }
    // Call HoldBoxes first: without a hold a box can open and close again before this thread wakes
    // to see it. There is no time limit, so the wait lasts until a box does open.
    void WaitForOpenBox()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_boxOpen; });
    }
    // Lifts the hold for later boxes as well as the open one; a test that wants the next box held
    // has to call HoldBoxes again.
    void ReleaseBoxes()
    {
        const std::lock_guard lock(m_mutex);
        m_holdBoxes = false;
        m_changed.notify_all();
    }

    // Hands out a copy made under the lock, so a test can walk through it while the worker goes on
    // adding events.
    std::vector<Seen> Events() const
    {
        const std::lock_guard lock(m_mutex);
        return m_events;
    }
    // The events after the first of `kind`, that one included.
    std::vector<Seen> From(Seen::Kind kind) const
    {
        // Search and result both use this one snapshot, so the index found can't belong to a
        // different state of the list.
        std::vector<Seen> events = Events();
        for (std::size_t i = 0; i < events.size(); ++i) {
            if (events[i].kind == kind)
                return {events.begin() + static_cast<std::ptrdiff_t>(i), events.end()};
        }
        // Nothing of that kind was seen. Tests rely on the empty result to show that an event has
        // not happened.
        return {};
    }
    std::vector<std::wstring> Texts(Seen::Kind kind) const
    {
        std::vector<std::wstring> texts;
        for (const Seen& seen : Events()) {
            if (seen.kind == kind)
                texts.push_back(seen.text);
        }
        return texts;
    }

private:
    void Add(Seen::Kind kind, const std::wstring& text = L"", int value = 0)
    {
        // The session is asked before m_mutex is taken, so the recorder never calls into it while
        // holding its own lock.
        const SessionActivity activity = m_session.Activity();
        const std::lock_guard lock(m_mutex);
        // Add runs inside the callback, so this is the id of the thread on which the session made
        // the call.
        m_events.push_back({kind, text, value, activity, std::this_thread::get_id()});
    }

    const CUpdateSession& m_session;
    mutable std::mutex m_mutex;
    // Serves both directions, a box opening and boxes being released, which is why each wait has
    // its own condition and the notifications go to all waiters.
    std::condition_variable m_changed;
    std::vector<Seen> m_events;
    bool m_holdBoxes = false;
    bool m_boxOpen = false;
};

// A test calls Start, then Connect on the session, then Update. GoogleTest builds a new fixture
// for each test, so no simulated platform, controller or event list carries over to the next one.
class UpdateSessionTest : public ::testing::Test {
protected:
    // Returns void because the ASSERT macros leave the function with a plain return. The script
    // sets the controller's faults; store and starter let a test swap the images or the way the
    // worker thread is made.
    void Start(const std::string& script = "", const CResourceStore& store = CResourceStore::Embedded(),
               CUpdateSession::WorkerStarter starter = {})
    {
        const FaultScriptParse parsed = ParseFaultScript(script);
        ASSERT_TRUE(parsed.ok) << parsed.error;
        device = sim->AddShippedController(0, parsed.script);
        session = std::make_unique<CUpdateSession>(sim, store, FastTimings(), std::move(starter));
        observer = std::make_unique<CRecordingObserver>(*session);
        // Subscribing comes before StartUp, so the events of start-up are recorded too and come
        // first in the list.
        session->Subscribe(*observer);
        ASSERT_TRUE(session->StartUp(false));
    }

    // Runs one update to its end and needs a successful Connect before it. It uses EXPECT because
    // the ASSERT macros can't be used in a function that returns a value.
    UpdateResult Update()
    {
        EXPECT_TRUE(session->StartUpdate());
        session->WaitForUpdate();
        return session->LastUpdate();
    }

    std::shared_ptr<CSimPlatform> sim = std::make_shared<CSimPlatform>();
    std::shared_ptr<CSimDevice> device;
    std::unique_ptr<CUpdateSession> session;
    std::unique_ptr<CRecordingObserver> observer;
};

// The update-running flag is also cleared by a "Connect" whose start code's
// attempts are used up. Only a caller that connects while an update has been
// started can see it; the worker here is held before its first step, so that
// the link is this thread's alone meanwhile.
TEST_F(UpdateSessionTest, AConnectThatGivesUpClearsTheUpdateRunningFlag)
{
    std::promise<void> go;
    // The starter is stored as a std::function, which must be copyable, and so must all it
    // captures. A plain future can only be moved; a shared one can be copied into the starter and
    // on into the thread.
    const std::shared_future<void> released = go.get_future().share();
    // The fault begins with the second start code: the first Connect uses start#1 and succeeds,
    // while the second meets refusals from start#2 onwards and uses up its attempts.
    Start("start#2 refuse always", CResourceStore::Embedded(), [released](std::function<void()> body) {
        return std::thread([released, body = std::move(body)] {
            // Holds the thread before the session's own code runs. If an assertion leaves the test
            // early, the promise's destructor makes the shared state ready as well, so this wait
            // still ends.
            released.wait();
            body();
        });
    });
    ASSERT_EQ(session->Connect().outcome, ConnectOutcome::Connected);
    ASSERT_TRUE(session->StartUpdate());
    ASSERT_TRUE(session->IsUpdating());

    // The update is started but held, so this Connect has the link to itself. Its failure is what
    // clears the flag, as the worker has not taken a step yet.
    EXPECT_EQ(session->Connect().outcome, ConnectOutcome::NotInUpgradeMode);
    EXPECT_FALSE(session->IsUpdating());

    // Has to come before WaitForUpdate, which would otherwise wait for a worker that is itself
    // waiting for this value.
    go.set_value();
    session->WaitForUpdate();
    EXPECT_FALSE(session->WorkerRunning());
}

TEST_F(UpdateSessionTest, ACompletedUpdateReportsItsPhasesInOrderAndItsOutcomeAsValues)
{
    Start();
    const ConnectResult connected = session->Connect();
    EXPECT_EQ(connected.outcome, ConnectOutcome::Connected);
    EXPECT_EQ(connected.variant, 0);
    EXPECT_EQ(connected.node, "sim:0");
    EXPECT_EQ(connected.version, L"01.25");
    EXPECT_TRUE(connected.updatePossible);
    EXPECT_EQ(connected.failedStartAttempts, 0U);

    const UpdateResult updated = Update();
    EXPECT_EQ(updated.outcome, UpdateOutcome::Completed);
    EXPECT_EQ(updated.newVersion, L"01.26");
    EXPECT_EQ(updated.failedPhase, std::nullopt);
    // A value-initialised set of counts is all zeros, so no phase needed a second try.
    EXPECT_EQ(updated.failedAttempts, FailedAttemptCounts{});
    EXPECT_EQ(device->Counters().dataAccepted, 8192U);

    // The update's own stream: phases in order, the bar only rising to its
    // end, the outcome before its line and box, and the end last.
    std::vector<int> phases;
    // Lies below any real position, so a first event at 0 passes the rising check.
    int lastPosition = -1;
    int positions = 0;
    // Cuts off the events of start-up and Connect, which were raised on the test's own thread and
    // would fail the thread check below.
    const std::vector<Seen> update = observer->From(Seen::Begun);
    ASSERT_FALSE(update.empty());
    for (const Seen& seen : update) {
        EXPECT_NE(seen.thread, std::this_thread::get_id()) << "an update's events come from its worker";
        // This holds for Ended too: the session still counts as updating while it delivers its
        // last event, and is idle only afterwards, as the check after the loop shows.
        EXPECT_EQ(seen.activity, SessionActivity::Updating);
        if (seen.kind == Seen::Phase)
            phases.push_back(seen.value);
        if (seen.kind == Seen::Progress) {
            // Equal neighbours are allowed, since several data steps may leave the bar at the same
            // position; only a step back fails.
            EXPECT_GE(seen.value, lastPosition);
            lastPosition = seen.value;
            ++positions;
        }
    }
    EXPECT_EQ(phases, (std::vector<int>{static_cast<int>(SessionPhase::Check), static_cast<int>(SessionPhase::Erase),
                                        static_cast<int>(SessionPhase::Data), static_cast<int>(SessionPhase::Version),
                                        static_cast<int>(SessionPhase::End), static_cast<int>(SessionPhase::Restart)}));
    EXPECT_EQ(lastPosition, kProgressMax);
    // One progress event for each of the 8192 data exchanges the device counted as accepted.
    EXPECT_EQ(positions, 8192);
    const std::size_t n = update.size();
    // Guards the indexes below: n is unsigned, so with fewer than four events n - 4 would wrap
    // round to a huge index.
    ASSERT_GE(n, 4U);
    EXPECT_EQ(update[n - 4].kind, Seen::Decided);
    EXPECT_EQ(update[n - 3].kind, Seen::Log);
    EXPECT_EQ(update[n - 3].text, L"Update complete, new version is FW v01.26");
    EXPECT_EQ(update[n - 2].kind, Seen::Box);
    // The box writes a capital V where the log line has a small one. Both texts are compared
    // exactly, so they can't be merged into one string without failing here.
    EXPECT_EQ(update[n - 2].text, L"Update complete, new version is FW V01.26");
    EXPECT_EQ(update[n - 1].kind, Seen::Ended);
    EXPECT_EQ(session->Activity(), SessionActivity::Idle);
}

// One way for an update to fail: the script that causes it and what the session must then report.
// The number also stands in brackets at the end of finalLine, so the two have to be changed
// together.
struct SessionFailure {
    const char* name;
    const char* script;
    ExchangePhase phase;
    int number;
    // Expected in three places: the result's message, the log line and the box.
    const wchar_t* finalLine;
    FailureCause cause;
};

class SessionFailureTest : public UpdateSessionTest, public ::testing::WithParamInterface<SessionFailure> {};

TEST_P(SessionFailureTest, GivesUpInItsPhaseAfterEveryAttemptWithTheLinesNumber)
{
    const SessionFailure& c = GetParam();
    Start(c.script);
    // Each script has to leave the greeting alone, as the fault is meant to strike only once the
    // update is running.
    ASSERT_EQ(session->Connect().outcome, ConnectOutcome::Connected);
    const UpdateResult updated = Update();

    EXPECT_EQ(updated.outcome, UpdateOutcome::Failed);
    EXPECT_EQ(updated.failedPhase, c.phase);
    EXPECT_EQ(updated.number, c.number);
    EXPECT_EQ(updated.message, c.finalLine);
    EXPECT_EQ(updated.cause, c.cause);
    FailedAttemptCounts expected{};
    // Three failed attempts in the failing phase and zero in the others, so a retry in an earlier
    // phase would fail the comparison as well.
    expected[static_cast<std::size_t>(c.phase)] = 3;
    EXPECT_EQ(updated.failedAttempts, expected);
    EXPECT_EQ(session->LastUpdateOutcome(), UpdateOutcome::Failed);

    const std::vector<Seen> tail = observer->From(Seen::Decided);
    // Exactly Decided, Log, Box and Ended: an extra event after the decision fails here, and the
    // indexes below stay in range.
    ASSERT_EQ(tail.size(), 4U);
    EXPECT_EQ(tail[1].kind, Seen::Log);
    EXPECT_EQ(tail[1].text, c.finalLine);
    EXPECT_EQ(tail[2].kind, Seen::Box);
    EXPECT_EQ(tail[2].text, c.finalLine);
    EXPECT_EQ(tail[3].kind, Seen::Ended);
}

// Rows with the same phase share number and line, 1835 for both data rows and 2046 for both end
// rows; there only the cause tells them apart. The vanish script needs no "always", since a device
// that has left the bus can't answer the retries either.
INSTANTIATE_TEST_SUITE_P(
    Phases, SessionFailureTest,
    ::testing::Values(
        SessionFailure{"eraseRefused", "erase refuse always", ExchangePhase::Erase, 1694,
                       L"Device erase flash error(1694)", FailureCause::Refused},
        SessionFailure{"dataSilent", "data#5 silent always", ExchangePhase::Data, 1835,
                       L"Device download data Error(1835)", FailureCause::NoAnswer},
        // any#1 is the greeting, any#2 the erase code, so any#100 is data#98.
        SessionFailure{"dataLeavesTheBus", "any#100 vanish", ExchangePhase::Data, 1835,
                       L"Device download data Error(1835)", FailureCause::LeftBus},
        SessionFailure{"versionGarbage", "version garbage always", ExchangePhase::Version, 1954,
                       L"Write get version code fail(1954)", FailureCause::Nonsense},
        SessionFailure{"endRefused", "end refuse always", ExchangePhase::End, 2046, L"Write end code fail(2046)",
                       FailureCause::Refused},
        SessionFailure{"endHeld", "end stall always", ExchangePhase::End, 2046, L"Write end code fail(2046)",
                       FailureCause::NotSent}),
    CaseName{});

TEST_F(UpdateSessionTest, ConnectOutcomesAreValuesWithTheirLinesAndBoxes)
{
    struct Case {
        const char* name;
        bool controller;
        const char* script;
        ConnectOutcome outcome;
        int number;
        // Failed tries of the start code: 3 when Connect gives up, 1 when the second try is
        // answered, and 0 when there is no device to try.
        std::uint32_t failedStart;
        std::vector<std::wstring> boxes;
        FailureCause cause;
    };
    const Case cases[] = {
        {"none", false, "", ConnectOutcome::NoDevice, 0, 0, {L"Can't find device, Please connect device!"},
         FailureCause::NoDevice},
        {"refuses", true, "start refuse always", ConnectOutcome::NotInUpgradeMode, 408, 3,
         {L"Device is not in upgrade mode(408)"}, FailureCause::Refused},
        {"answersOnSecondTry", true, "start refuse x1", ConnectOutcome::Connected, 0, 1, {}, FailureCause::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim = std::make_shared<CSimPlatform>();
        // The old session is replaced before the old observer, so it is gone before the observer
        // it was subscribed to is destroyed.
        session = std::make_unique<CUpdateSession>(sim, CResourceStore::Embedded(), FastTimings());
        observer = std::make_unique<CRecordingObserver>(*session);
        session->Subscribe(*observer);
        ASSERT_TRUE(session->StartUp(false));
        // The controller is attached only after StartUp, unlike in Start, so the session has to
        // find it when Connect is called. The first row attaches none.
        if (c.controller) {
            const FaultScriptParse parsed = ParseFaultScript(c.script);
            ASSERT_TRUE(parsed.ok) << parsed.error;
            sim->AddShippedController(0, parsed.script);
        }
        // The number of events so far is also the index of the first one Connect will add, which
        // is how the checks below skip start-up.
        const std::size_t before = observer->Events().size();
        const ConnectResult result = session->Connect();
        EXPECT_EQ(result.outcome, c.outcome);
        EXPECT_EQ(result.number, c.number);
        EXPECT_EQ(result.failedStartAttempts, c.failedStart);
        EXPECT_EQ(result.cause, c.cause);
        EXPECT_EQ(result.updatePossible, c.outcome == ConnectOutcome::Connected);
        // Covers the events since the subscription, so a box shown during start-up would fail this
        // too.
        EXPECT_EQ(observer->Texts(Seen::Box), c.boxes);
        const std::vector<Seen> events = observer->Events();
        ASSERT_GT(events.size(), before);
        EXPECT_EQ(events[before].kind, Seen::Phase);
        EXPECT_EQ(events[before].value, static_cast<int>(SessionPhase::Connect));
        EXPECT_EQ(events.back().kind, Seen::ConnectEnded) << "the result is the last event of Connect";
        // Stops one short of the end, so the activity is checked for what comes before the result
        // but not for ConnectEnded itself.
        for (std::size_t i = before; i + 1 < events.size(); ++i) {
            EXPECT_EQ(events[i].activity, SessionActivity::Connecting);
        }
        EXPECT_EQ(session->Activity(), SessionActivity::Idle);
    }
}

// An image that fails its check never makes an update possible, and Connect says so.
TEST_F(UpdateSessionTest, AnImageThatFailsItsCheckMakesNoUpdatePossible)
{
    const CResourceStore::Entry* entry = CResourceStore::Embedded().Find(kResourceTypeBin, kVariantResourceIds[0].image);
    ASSERT_TRUE(entry != nullptr && entry->bytes);
    std::vector<std::uint8_t> damaged(entry->bytes->begin(), entry->bytes->end());
    // Flipping all eight bits is sure to change the byte whatever it holds, while the image keeps
    // its size.
    damaged[100] ^= 0xFFU;
    CResourceStore store(CResourceStore::Embedded());
    // Goes under the same type and id as the intact image, in a copy of the store, so the embedded
    // resources that other tests use stay as they are.
    store.Add(kResourceTypeBin, kVariantResourceIds[0].image, damaged);
    Start("", store);
    EXPECT_FALSE(session->BinVerified());
    const ConnectResult result = session->Connect();
    // The controller still connects: a bad image takes away the update, not the connection.
    EXPECT_EQ(result.outcome, ConnectOutcome::Connected);
    EXPECT_FALSE(result.updatePossible);
}

// The worker waits for its box: the outcome is decided while the box is open,
// but the worker (and so the session's activity) goes on until it is closed.
TEST_F(UpdateSessionTest, TheWorkerWaitsForItsBoxAndStaysBusyUntilItIsClosed)
{
    Start();
    ASSERT_EQ(session->Connect().outcome, ConnectOutcome::Connected);
    // Set after Connect and before StartUpdate, so the update's own box can't open and close
    // before the hold is in place.
    observer->HoldBoxes();
    ASSERT_TRUE(session->StartUpdate());
    observer->WaitForOpenBox();

    // The two flags part here: IsUpdating ends with the decision, WorkerRunning only when the
    // worker has finished its box and its last event.
    EXPECT_FALSE(session->IsUpdating());
    EXPECT_TRUE(session->WorkerRunning());
    EXPECT_EQ(session->Activity(), SessionActivity::Updating);
    EXPECT_EQ(session->LastUpdateOutcome(), UpdateOutcome::Completed);
    EXPECT_TRUE(observer->From(Seen::Ended).empty());

    // Without this the worker would stay inside OnBox and WaitForUpdate would not return.
    observer->ReleaseBoxes();
    session->WaitForUpdate();
    EXPECT_FALSE(session->WorkerRunning());
    EXPECT_EQ(observer->Events().back().kind, Seen::Ended);
}

TEST_F(UpdateSessionTest, AWorkerThatCannotStartSendsNothingAndSaysWhy)
{
    // Throws what std::thread's constructor throws when the system can't make a thread. The return
    // type is spelled out because a body without a return statement would otherwise be deduced as
    // void.
    Start("", CResourceStore::Embedded(), [](std::function<void()>) -> std::thread {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    });
    ASSERT_EQ(session->Connect().outcome, ConnectOutcome::Connected);
    EXPECT_FALSE(session->StartUpdate());
    EXPECT_FALSE(session->WorkerRunning());
    EXPECT_FALSE(session->IsUpdating());
    EXPECT_EQ(session->LastUpdate().outcome, UpdateOutcome::NotStarted);
    // With a start position of 0, rfind can match only at the beginning, so this tests the prefix.
    // What follows it is the reason, whose wording can differ between systems.
    EXPECT_EQ(observer->Texts(Seen::Log).back().rfind(L"Can't start the update: ", 0), 0U);
    EXPECT_TRUE(observer->From(Seen::Begun).empty());
    EXPECT_EQ(device->Counters().erases, 0U);
}

// Starting a thread is the costly part of a short update on some systems
// (several milliseconds under Wine): the thread started with the first update
// runs the next ones too, and ends with the session.
TEST_F(UpdateSessionTest, UpdatesAfterTheFirstRunOnTheThreadItStarted)
{
    std::atomic<int> started{0};
    // Shared: a failed assertion leaves the session, and its thread, to the
    // fixture's end, after this function's locals.
    auto bodyReturned = std::make_shared<std::atomic<bool>>(false);
    Start("", CResourceStore::Embedded(), [&started, bodyReturned](std::function<void()> body) {
        ++started;
        return std::thread([bodyReturned, body = std::move(body)] {
            // The flag is set only after the body has returned, so while it reads false the thread
            // is still inside the session's code.
            body();
            *bodyReturned = true;
        });
    });
    for (int update = 1; update <= 3; ++update) {
        SCOPED_TRACE(update);
        ASSERT_EQ(session->Connect().outcome, ConnectOutcome::Connected);
        EXPECT_EQ(Update().outcome, UpdateOutcome::Completed);
        // False although the thread lives on between updates: it tells whether an update is being
        // worked on, not whether the thread exists.
        EXPECT_FALSE(session->WorkerRunning());
        // The device's counter runs on through the rounds, so one erase per update gives 1, 2 and
        // 3.
        EXPECT_EQ(device->Counters().erases, static_cast<std::uint32_t>(update));
    }
    EXPECT_EQ(started.load(), 1);
    EXPECT_FALSE(bodyReturned->load());
    // Ending the session has to end the thread and wait for it; otherwise the flag could still be
    // false at the next check.
    session.reset();
    EXPECT_TRUE(bodyReturned->load()) << "the session ended without ending its worker";
}

// Start-up says the link is simulated before anything else, and the title
// carries the mark; a session on a real link says nothing of the kind.
TEST_F(UpdateSessionTest, ASimulatedLinkIsSaidFirstAndInTheTitle)
{
    for (const bool simulated : {true, false}) {
        CUpdateSession own(sim, CResourceStore::Embedded(), FastTimings());
        CRecordingObserver seen(own);
        own.Subscribe(seen);
        // Comes before StartUp, which is what writes the line.
        own.SetSimulatedController(simulated);
        ASSERT_TRUE(own.StartUp(false));
        const std::vector<std::wstring> lines = seen.Texts(Seen::Log);
        ASSERT_FALSE(lines.empty());
        // One check for both rounds: the line must be first when the link is simulated and must
        // not be first when it isn't.
        EXPECT_EQ(lines.front() == CUpdateSession::kSimulatedLine, simulated);
        EXPECT_EQ(own.Title(), simulated ? L"QX17 Updater V1.26 (simulated)" : L"QX17 Updater V1.26");
    }
}

// Sessions that update controllers side by side read one set of images
// instead of a copy each, log as a session with its own copy does, and each
// flashes its controller whole while the other runs.
TEST(UpdateSessionSharedImages, ReadOneSetLogTheSameAndUpdateSideBySide)
{
    const std::shared_ptr<const CLoadedImages> images = CLoadedImages::Load(CResourceStore::Embedded());
    ASSERT_NE(images, nullptr);

    // The yardstick: a session that loads its own images. Its log, image sizes and image bytes are
    // what the sharing sessions are compared with; it never connects.
    auto ownPlatform = std::make_shared<CSimPlatform>();
    ownPlatform->AddShippedController(0);
    CUpdateSession own(ownPlatform, CResourceStore::Embedded(), FastTimings());
    CRecordingObserver ownSeen(own);
    own.Subscribe(ownSeen);
    ASSERT_TRUE(own.StartUp(true));

    struct Side {
        std::shared_ptr<CSimPlatform> platform = std::make_shared<CSimPlatform>();
        // Members are initialised in the order they are declared, so platform has to stay above
        // device, which is made from it.
        std::shared_ptr<CSimDevice> device = platform->AddShippedController(0);
        std::unique_ptr<CUpdateSession> session;
        std::unique_ptr<CRecordingObserver> seen;
    };
    std::vector<Side> sides(2);
    for (Side& side : sides) {
        side.session = std::make_unique<CUpdateSession>(side.platform, CResourceStore::Embedded(), FastTimings());
        side.seen = std::make_unique<CRecordingObserver>(*side.session);
        side.session->Subscribe(*side.seen);
        // Comes before StartUp, so the shared set is already in place when start-up needs the
        // images.
        side.session->ShareImages(images);
        ASSERT_TRUE(side.session->StartUp(true));
        EXPECT_EQ(side.seen->Texts(Seen::Log), ownSeen.Texts(Seen::Log));
        for (DeviceVariant variant = 0; variant < kVariantCount; ++variant) {
            // Compares addresses, not contents: equal pointers show that the session reads the
            // shared set itself.
            EXPECT_EQ(side.session->Image(variant).Data(), images->Image(variant).Data()) << "a copy was made";
            EXPECT_EQ(side.session->Image(variant).Size(), own.Image(variant).Size());
        }
        ASSERT_EQ(side.session->Connect().outcome, ConnectOutcome::Connected);
    }
    // Both updates are started before either is waited for; waiting inside this loop would run
    // them one after the other.
    for (Side& side : sides)
        ASSERT_TRUE(side.session->StartUpdate());
    // Variant 0 is the one both controllers were added as, so one expected image serves both
    // sides.
    const std::vector<std::uint8_t> image(own.Image(0).Data(), own.Image(0).Data() + own.Image(0).Size());
    for (Side& side : sides) {
        side.session->WaitForUpdate();
        EXPECT_EQ(side.session->LastUpdate().outcome, UpdateOutcome::Completed);
        EXPECT_TRUE(side.device->Flash() == image);
    }
}

} // namespace
} // namespace qx17::test
