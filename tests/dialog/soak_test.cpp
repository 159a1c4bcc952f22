// Soak: hundreds of whole updates through the dialog and the recording window,
// each against a simulated controller that misbehaves at random exchanges. A run
// that reports success must have written the image; any other run must end in
// one failure line and box; and whatever happened, the window must come back to
// a state from which a healthy controller connects and updates.
//
// The faults come from a std::mt19937 with a fixed seed, printed at the start:
//   QX17_SOAK_SEED=<n>   another seed (the same seed repeats the same faults)
//   QX17_SOAK_RUNS=<n>   another number of runs
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "descriptor/string_util.h"
#include "tests/dialog/dialog_fixture.h"

namespace qx17::test {
namespace {

constexpr std::uint32_t kDefaultSeed = 0x51A17;
constexpr int kDefaultRuns = 160;
// Short enough that a phase of silent attempts costs little, long enough that
// a loaded machine does not time out a healthy reply.
constexpr std::uint32_t kLinkTimeoutMs = 25;
constexpr std::uint32_t kDataReports = 8192;

std::uint64_t FromEnvironment(const char* name, std::uint64_t fallback)
{
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0')
        return fallback;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 0);
    return end != nullptr && *end == '\0' ? value : fallback;
}

DialogTimings SoakTimings()
{
    DialogTimings timings;
    timings.completionPauseMs = 1;
    timings.linkTimeoutOverrideMs = kLinkTimeoutMs;
    return timings;
}

// One random fault script: zero to three faults at random exchanges, with every
// action, the short and late variants on both sides of the link time-out, and
// counts below, at and above the descriptor's three attempts.
class CFaultDealer {
public:
    explicit CFaultDealer(std::uint32_t seed) : m_random(seed) {}

    std::string Script()
    {
        std::ostringstream script;
        const int faults = Pick({1, 5, 4, 2}); // 0..3 faults
        for (int i = 0; i < faults; ++i)
            script << Fault() << '\n';
        return script.str();
    }

    int Variant() { return Uniform(0, 1); }

private:
    std::string Fault()
    {
        static constexpr std::array<const char*, 6> kSelectors{"start", "erase", "data", "version", "end", "any"};
        const int selector = Pick({2, 2, 6, 2, 2, 3});
        std::ostringstream line;
        line << kSelectors[static_cast<std::size_t>(selector)] << '#';
        switch (selector) {
        case 2: // data: the first and last reports, a block boundary, anywhere
            line << PickPosition({1, 2, 64, 65, kDataReports - 1, kDataReports});
            break;
        case 5: // any: the erase, the first data reports, anywhere, the last exchanges
            line << PickPosition({1, 2, 3, kDataReports + 2, kDataReports + 3, kDataReports + 4});
            break;
        default: // one exchange of its kind, counting retries
            line << Uniform(1, 3);
            break;
        }

        static constexpr std::array<const char*, 7> kActions{"refuse", "silent", "garbage", "short",
                                                             "late",   "vanish", "stall"};
        const int action = Pick({4, 3, 3, 3, 4, 1, 3});
        line << ' ' << kActions[static_cast<std::size_t>(action)];
        if (action == 3) { // short: from one byte up to nearly the whole refusal
            line << ' ' << Uniform(1, 32);
        } else if (action == 4) { // late: within the time-out, or after the read gave up
            const int timeout = static_cast<int>(kLinkTimeoutMs);
            line << ' ' << (Uniform(0, 1) == 0 ? Uniform(1, timeout / 2) : Uniform(timeout * 2, timeout * 3));
        }
        // A late reply costs its time on every exchange it hits, so it never
        // applies to all the rest of a download.
        if (action != 5) {
            const int count = Pick({5, 3, 3, 2, action == 4 ? 0.0 : 1.0}); // x1..x4, always
            if (count == 4)
                line << " always";
            else
                line << " x" << count + 1;
        }
        return line.str();
    }

    std::uint32_t PickPosition(std::initializer_list<std::uint32_t> marked)
    {
        if (Uniform(0, 2) == 0) {
            const std::vector<std::uint32_t> positions(marked);
            return positions[static_cast<std::size_t>(Uniform(0, static_cast<int>(positions.size()) - 1))];
        }
        return static_cast<std::uint32_t>(Uniform(1, static_cast<int>(kDataReports)));
    }

    int Uniform(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_random); }
    int Pick(std::initializer_list<double> weights)
    {
        return std::discrete_distribution<int>(weights)(m_random);
    }

    std::mt19937 m_random;
};

// Every line an update may log before its final one.
const std::set<std::wstring>& AttemptLines()
{
    static const std::set<std::wstring> lines{
        L"Write erase code fail(1629)", L"Read erase code reply fail(1643)", L"Can't erase mcu(1654)",
        L"Unknow reply code(1661)", L"Write data fail(1770)", L"Read data reply fail(1784)",
        L"Can't write data(1795)", L"Unknow reply code(1802)", L"Write get version code fail(1869)",
        L"Read get version code reply fail(1883)", L"Can't get version(1894)", L"Unknow reply code(1901)",
        L"Write end code fail(1981)", L"Read end code reply fail(1995)", L"Can't enter into end mode(2006)",
        L"Unknow reply code(2013)",
    };
    return lines;
}

// The final line of each way a run can give up, and the name the summary uses.
const std::map<std::wstring, std::string>& FinalLines()
{
    static const std::map<std::wstring, std::string> lines{
        {L"Device is not in upgrade mode(408)", "connect"}, {L"Device erase flash error(1694)", "erase"},
        {L"Device download data Error(1835)", "data"},      {L"Write get version code fail(1954)", "version"},
        {L"Write end code fail(2046)", "end"},
    };
    return lines;
}

class SoakTest : public DialogTest {
protected:
    // The positions as the programs' windows get them: the newest, at the window's pace.
    SoakTest()
        : DialogTest(Positions::Latest)
    {
    }

    struct RunResult {
        bool completed = false;
        bool falseSuccess = false; // reported complete, but the flash is not the image
        std::string failedPhase;   // empty when completed
    };

    std::vector<std::uint8_t> ImageBytes(int variant) const
    {
        const CBinBuffer& image = dialog->Image(variant);
        return {image.Data(), image.Data() + image.Size()};
    }

    // The image's version as the completion line shows it.
    std::wstring ImageVersion(int variant) const
    {
        const std::vector<BinSection>& sections = dialog->Descriptors().m_sections[static_cast<std::size_t>(variant)];
        const CBinBuffer& image = dialog->Image(variant);
        const std::size_t at = sections.at(0).verAddr;
        return FormatWString(L"%02X.%02X", image.Data()[at], image.Data()[at + 1]);
    }

    // Waits for the worker to return, then lets the clock's next tick arrive at
    // once instead of up to 100 ms later (a tick that already came finds the
    // timer stopped and changes nothing).
    void FinishRun()
    {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        loop.RunUntil([&] { return !dialog->WorkerRunning() || std::chrono::steady_clock::now() > giveUp; },
                      std::chrono::milliseconds(1));
        ASSERT_FALSE(dialog->WorkerRunning()) << "the update did not end";
        dialog->WaitForWorker();
        dialog->OnTimer(0);
    }

    // The state the next "Connect" starts from: after the tick, "Connect" on,
    // "Update" off, no update running, the clock stopped.
    void ExpectIdle(const std::string& what)
    {
        EXPECT_FALSE(dialog->IsUpdating()) << what;
        EXPECT_FALSE(dialog->WorkerRunning()) << what;
        EXPECT_TRUE(window.enabled.at(IDC_BTN_CONNECT)) << what;
        EXPECT_FALSE(window.enabled.at(IDC_BTN_UPDATE)) << what;
        EXPECT_FALSE(port.IsTimerRunning(0)) << what;
    }

    // One press of "Connect" and, when it connects, one of "Update", against
    // `device`; checks what the run reported against the controller's flash.
    RunResult ConnectAndUpdate(const std::shared_ptr<CSimDevice>& device, const std::string& what)
    {
        RunResult result;
        const int variant = device->Variant();
        // Each run is judged on its own records; hundreds of whole downloads
        // would otherwise pile up millions of them.
        window.calls.clear();
        window.log.clear();

        const bool updateEnabledBefore = window.enabled.at(IDC_BTN_UPDATE);
        dialog->OnBnClickedConnect();
        if (dialog->LastConnectOutcome() == ConnectOutcome::Connected) {
            EXPECT_EQ(dialog->ConnectedVariant(), variant) << what;
            EXPECT_TRUE(window.enabled.at(IDC_BTN_UPDATE)) << what;
            window.progress.clear();
            dialog->OnBnClickedUpdate();
            FinishRun();
            ExpectIdle(what);
        } else {
            // A greeting that failed started nothing: "Connect" stays usable and
            // "Update" keeps the state an earlier handshake left it in.
            EXPECT_FALSE(dialog->IsUpdating()) << what;
            EXPECT_TRUE(window.enabled.at(IDC_BTN_CONNECT)) << what;
            EXPECT_EQ(window.enabled.at(IDC_BTN_UPDATE), updateEnabledBefore) << what;
        }

        const std::vector<std::wstring>& lines = window.log;
        const std::vector<WindowCall> boxes = window.CallsOf(CallKind::Box);
        EXPECT_EQ(boxes.size(), 1U) << what;
        if (lines.empty() || boxes.empty())
            return result;
        const std::wstring& last = lines.back();

        const std::wstring version = ImageVersion(variant);
        const std::wstring completion = L"Update complete, new version is FW v" + version;
        std::size_t completions = 0;
        for (const std::wstring& line : lines)
            completions += line.starts_with(L"Update complete") ? 1U : 0U;

        if (dialog->LastConnectOutcome() == ConnectOutcome::Connected &&
            dialog->LastUpdateOutcome() == UpdateOutcome::Completed) {
            result.completed = true;
            EXPECT_EQ(last, completion) << what;
            EXPECT_EQ(completions, 1U) << what;
            EXPECT_EQ(boxes.back().text, L"Update complete, new version is FW V" + version) << what;
            result.falseSuccess = device->Flash() != ImageBytes(variant);
            EXPECT_FALSE(result.falseSuccess) << what << ": success reported, flash differs";
            EXPECT_FALSE(window.progress.empty() || window.progress.back() != 1000) << what;
        } else {
            EXPECT_EQ(completions, 0U) << what << ": a failed run shows the completion line";
            const auto final = FinalLines().find(last);
            EXPECT_NE(final, FinalLines().end()) << what << ": last line " << WideToNarrowForTest(last);
            EXPECT_EQ(boxes.back().text, last) << what;
            result.failedPhase = final != FinalLines().end() ? final->second : "unknown";
            if (dialog->LastConnectOutcome() == ConnectOutcome::Connected)
                EXPECT_EQ(dialog->LastUpdateOutcome(), UpdateOutcome::Failed) << what;
            else
                EXPECT_EQ(result.failedPhase, "connect") << what;
        }
        // Between the greeting and the last line only failed attempts are logged.
        for (const std::wstring& line : lines) {
            if (&line == &lines.back() || line.empty() || line.starts_with(L"Current version: v") ||
                line.starts_with(L"Can't") || line.starts_with(L"Read start") || line.starts_with(L"Write start") ||
                line == L"Unknow reply code(356)")
                continue;
            EXPECT_TRUE(AttemptLines().contains(line)) << what << ": " << WideToNarrowForTest(line);
        }
        return result;
    }

    // The controller of the previous run leaves the bus, a new one arrives.
    std::shared_ptr<CSimDevice> Replace(std::shared_ptr<CSimDevice>& current, int variant, const std::string& script)
    {
        if (current)
            current->Unplug();
        // A thousand runs would otherwise keep a thousand flashes.
        sim->ForgetVanished();
        current = AddController(script, variant);
        return current;
    }
};

TEST_F(SoakTest, RandomFaultsNeverReportAFalseSuccessAndAlwaysLeaveConnectWorking)
{
    const auto seed = static_cast<std::uint32_t>(FromEnvironment("QX17_SOAK_SEED", kDefaultSeed));
    const auto runs = static_cast<int>(FromEnvironment("QX17_SOAK_RUNS", kDefaultRuns));
    std::printf("soak: seed %u, %d runs (QX17_SOAK_SEED and QX17_SOAK_RUNS choose others)\n", seed, runs);

    Make(CResourceStore::Embedded(), SoakTimings());
    ASSERT_TRUE(dialog->OnInitDialog(kNoArguments));
    ASSERT_TRUE(dialog->BinVerified());

    CFaultDealer dealer(seed);
    std::shared_ptr<CSimDevice> device;
    int completed = 0;
    int healthyUpdates = 0;
    int failedRuns = 0;
    int falseSuccesses = 0;
    std::map<std::string, int> failures;
    const auto started = std::chrono::steady_clock::now();
    std::pair<double, std::string> slowest{0.0, {}};

    for (int run = 1; run <= runs && !HasFatalFailure(); ++run) {
        const int variant = dealer.Variant();
        const std::string script = dealer.Script();
        std::string what = "run " + std::to_string(run) + " (seed " + std::to_string(seed) + ", variant " +
                           std::to_string(variant) + ", script: ";
        for (const char c : script)
            what += c == '\n' ? std::string("; ") : std::string(1, c);
        what += ")";

        const auto runStarted = std::chrono::steady_clock::now();
        const RunResult result = ConnectAndUpdate(Replace(device, variant, script), what);
        falseSuccesses += result.falseSuccess ? 1 : 0;
        const double runSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - runStarted).count();
        if (runSeconds > slowest.first)
            slowest = {runSeconds, what};
        if (HasFailure()) {
            std::printf("soak: first failing %s\n", what.c_str());
            break;
        }
        if (result.completed) {
            ++completed;
            continue;
        }
        ++failedRuns;
        ++failures[result.failedPhase];

        // A healthy controller must now connect and update as if nothing had
        // happened.
        const std::string healthy = "healthy controller after " + what;
        const RunResult check = ConnectAndUpdate(Replace(device, variant, ""), healthy);
        EXPECT_TRUE(check.completed) << healthy;
        falseSuccesses += check.falseSuccess ? 1 : 0;
        ++healthyUpdates;
        if (HasFailure()) {
            std::printf("soak: first failing %s\n", healthy.c_str());
            break;
        }
    }

    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("soak: %d runs in %.1f s: %d completed, %d failed", runs, seconds, completed, failedRuns);
    for (const auto& [phase, count] : failures)
        std::printf(", %s %d", phase.c_str(), count);
    std::printf("; then %d healthy controllers updated; false successes %d\n", healthyUpdates, falseSuccesses);
    std::printf("soak: slowest %.2f s, %s\n", slowest.first, slowest.second.c_str());
    EXPECT_EQ(falseSuccesses, 0);
    // Both outcomes must have been exercised for the run to mean anything.
    EXPECT_GT(completed, 0);
    EXPECT_GT(failedRuns, 0);
}

} // namespace
} // namespace qx17::test
