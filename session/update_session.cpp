#include "session/update_session.h"

#include <chrono>
#include <cstddef>
#include <span>
#include <system_error>
#include <utility>

#include "descriptor/string_util.h"
#include "image/bin_image.h"

namespace qx17 {

// The texts of one kind of exchange, each failure with the number that
// identifies where it was reported.
struct ExchangeTexts {
    const wchar_t* writeFailed;
    int writeNumber;
    const wchar_t* readFailed;
    int readNumber;
    const wchar_t* refused;
    int refusedNumber;
    int unknownNumber;
};

namespace {

constexpr const wchar_t* kUnknownReply = L"Unknow reply code(%d)";

constexpr ExchangeTexts kStartTexts{L"Write start code fail(%d)", 324, L"Read start code reply fail(%d)", 338,
                                    L"Can't enter into upgrade mode(%d)", 349, 356};
constexpr const wchar_t* kNotInUpgradeMode = L"Device is not in upgrade mode(%d)";
constexpr int kNotInUpgradeModeNumber = 408;

// The update's phases: every failed attempt, and the phase giving up.
constexpr ExchangeTexts kEraseTexts{L"Write erase code fail(%d)", 1629, L"Read erase code reply fail(%d)", 1643,
                                    L"Can't erase mcu(%d)", 1654, 1661};
constexpr const wchar_t* kEraseGaveUp = L"Device erase flash error(%d)";
constexpr int kEraseGaveUpNumber = 1694;

constexpr ExchangeTexts kDataTexts{L"Write data fail(%d)", 1770, L"Read data reply fail(%d)", 1784,
                                   L"Can't write data(%d)", 1795, 1802};
constexpr const wchar_t* kDataGaveUp = L"Device download data Error(%d)";
constexpr int kDataGaveUpNumber = 1835;

constexpr ExchangeTexts kGetVersionTexts{L"Write get version code fail(%d)", 1869,
                                         L"Read get version code reply fail(%d)", 1883, L"Can't get version(%d)",
                                         1894, 1901};
// A get version phase that gives up is reported with its write text, as it
// always has been; scripts and support notes match on it.
constexpr const wchar_t* kGetVersionGaveUp = L"Write get version code fail(%d)";
constexpr int kGetVersionGaveUpNumber = 1954;

constexpr ExchangeTexts kEndTexts{L"Write end code fail(%d)", 1981, L"Read end code reply fail(%d)", 1995,
                                  L"Can't enter into end mode(%d)", 2006, 2013};
constexpr const wchar_t* kEndGaveUp = L"Write end code fail(%d)";
constexpr int kEndGaveUpNumber = 2046;

std::thread StartThread(std::function<void()> body)
{
    return std::thread(std::move(body));
}

} // namespace

const wchar_t* const CUpdateSession::kSimulatedLine = L"Simulated controller: no real device is used";

CUpdateSession::CUpdateSession(std::shared_ptr<IHidPlatform> platform, const CResourceStore& resources,
                               SessionTimings timings, WorkerStarter starter)
    : m_resources(resources)
    , m_timings(timings)
    , m_starter(starter ? std::move(starter) : WorkerStarter(StartThread))
    , m_hidDevice(std::move(platform))
{
}

CUpdateSession::~CUpdateSession()
{
    // The worker reads the descriptors, the image and the link to its last
    // step; none of them may go before it has returned.
    WaitForUpdate();
    {
        const std::lock_guard lock(m_workerMutex);
        m_bEndWorker = true;
    }
    m_workerChanged.notify_all();
    if (m_worker.joinable())
        m_worker.join();
    m_hidDevice.Close();
}

void CUpdateSession::Subscribe(ISessionObserver& observer)
{
    m_observers.push_back(&observer);
}

template <typename Event>
void CUpdateSession::Notify(Event&& event)
{
    for (ISessionObserver* observer : m_observers)
        event(*observer);
}

void CUpdateSession::Log(const std::wstring& line)
{
    Notify([&line](ISessionObserver& observer) { observer.OnLog(line); });
}

void CUpdateSession::Box(const std::wstring& text)
{
    Notify([&text](ISessionObserver& observer) { observer.OnBox(text); });
}

void CUpdateSession::Phase(SessionPhase phase)
{
    Notify([phase](ISessionObserver& observer) { observer.OnPhase(phase); });
}

void CUpdateSession::WaitForUpdate()
{
    std::unique_lock lock(m_workerMutex);
    m_workerChanged.wait(lock, [this] { return !m_bUpdateAsked && !m_bWorkerRunning.load(); });
}

void CUpdateSession::ServeUpdates()
{
    for (;;) {
        {
            std::unique_lock lock(m_workerMutex);
            m_workerChanged.wait(lock, [this] { return m_bUpdateAsked || m_bEndWorker; });
            if (!m_bUpdateAsked)
                return;
            m_bUpdateAsked = false;
        }
        RunUpdate();
        {
            // Under the lock, so that a WaitForUpdate between its test and its
            // wait cannot miss the end.
            const std::lock_guard lock(m_workerMutex);
            m_bWorkerRunning.store(false);
        }
        m_workerChanged.notify_all();
    }
}

SessionActivity CUpdateSession::Activity() const
{
    if (m_bWorkerRunning.load())
        return SessionActivity::Updating;
    if (m_bConnecting.load())
        return SessionActivity::Connecting;
    return SessionActivity::Idle;
}

std::wstring CUpdateSession::Title() const
{
    std::wstring title = m_strProductCode + L" Updater V" + Utf8ToWide(m_strConfigVersion);
    if (m_bSimulated)
        title += L" (simulated)";
    return title;
}

UpdateResult CUpdateSession::LastUpdate() const
{
    const std::lock_guard lock(m_resultMutex);
    return m_lastUpdate;
}

bool CUpdateSession::LoadConfig(DeviceVariant variant)
{
    return LoadDescriptor(m_resources, variant, *this, [this](const std::wstring& line) { Log(line); });
}

bool CUpdateSession::LoadBin(DeviceVariant variant)
{
    if (m_sharedImages)
        return true; // loaded once for every session that shares them
    return LoadBinImage(m_resources, variant, m_binBuffer.at(static_cast<std::size_t>(variant)),
                        [this](const std::wstring& line) { Log(line); });
}

bool CUpdateSession::VerifyBin(DeviceVariant variant)
{
    return VerifyBinImage(Image(variant), *this, variant, m_bDebug,
                          [this](const std::wstring& line) { Log(line); });
}

bool CUpdateSession::StartUp(bool debug)
{
    Phase(SessionPhase::StartUp);
    // Someone watching the simulated controller must never take it for a real
    // update, so the log says so before anything else.
    if (m_bSimulated)
        Log(kSimulatedLine);
    m_bDebug = debug;

    if (!LoadConfig(0))
        return false;
    if (!LoadBin(0))
        return false;
    m_bBinVerified = VerifyBin(0);
    if (!LoadConfig(1))
        return false;
    if (!LoadBin(1))
        return false;
    if (!VerifyBin(1))
        m_bBinVerified = false;

    Notify([](ISessionObserver& observer) { observer.OnProgressRange(0, kProgressMax); });
    return true;
}

std::uint32_t CUpdateSession::LinkTimeout(DeviceVariant variant) const
{
    if (m_timings.linkTimeoutOverrideMs != 0)
        return m_timings.linkTimeoutOverrideMs;
    return static_cast<std::uint32_t>(m_nTimeout.at(static_cast<std::size_t>(variant)));
}

bool CUpdateSession::RunExchange(const BootReport& report, BootCommand command, const ExchangeTexts& texts,
                                 std::int32_t attempts, BootReport& reply, ExchangePhase phase,
                                 FailedAttemptCounts& failed, FailureCause& cause)
{
    // A controller that left the bus answers nothing from then on; that is
    // what the person must hear, not the time-outs that follow it.
    bool leftBus = false;
    for (std::int32_t left = attempts; left > 0; --left) {
        std::wstring failure;
        const TransferEnd wrote = m_hidDevice.WriteReport(report);
        if (!WaitEnded(wrote)) {
            failure = FormatWString(texts.writeFailed, texts.writeNumber);
            cause = wrote == TransferEnd::LinkClosed ? FailureCause::NotConnected : FailureCause::NotSent;
        } else {
            // A write to a controller that has gone counts as written; the read
            // after it finds nothing, which is the reply of zeros.
            const TransferEnd read = m_hidDevice.ReadReport(reply);
            const bool gone = wrote == TransferEnd::Disconnected || read == TransferEnd::Disconnected;
            leftBus = leftBus || gone;
            if (!WaitEnded(read)) {
                failure = FormatWString(texts.readFailed, texts.readNumber);
                cause = gone                              ? FailureCause::LeftBus
                        : read == TransferEnd::LinkClosed ? FailureCause::NotConnected
                                                          : FailureCause::NoAnswer;
            } else {
                switch (ClassifyReply(command, reply)) {
                case ReplyStatus::Accepted:
                    cause = FailureCause::None;
                    return true;
                case ReplyStatus::Refused:
                    failure = FormatWString(texts.refused, texts.refusedNumber);
                    cause = FailureCause::Refused;
                    break;
                case ReplyStatus::Unknown:
                    failure = FormatWString(kUnknownReply, texts.unknownNumber);
                    cause = gone ? FailureCause::LeftBus : FailureCause::Nonsense;
                    break;
                }
            }
        }
        ++failed[static_cast<std::size_t>(phase)];
        Log(failure);
    }
    if (leftBus)
        cause = FailureCause::LeftBus;
    return false;
}

ConnectResult CUpdateSession::EndConnect(ConnectResult result)
{
    m_lastConnect = result;
    m_bConnecting.store(false);
    Notify([&result](ISessionObserver& observer) { observer.OnConnectEnded(result); });
    return result;
}

ConnectResult CUpdateSession::Connect()
{
    m_bConnecting.store(true);
    Phase(SessionPhase::Connect);
    ConnectResult result;
    // Variant 0's IDs first: with both variants present, variant 1 is never
    // searched for.
    std::string deniedPath;
    DeviceVariant variant = 0;
    bool found = m_hidDevice.Open(m_nVid[0], m_nPid[0], LinkTimeout(0));
    if (!found) {
        deniedPath = m_hidDevice.AccessDeniedPath();
        variant = 1;
        found = m_hidDevice.Open(m_nVid[1], m_nPid[1], LinkTimeout(1));
        if (!found && deniedPath.empty())
            deniedPath = m_hidDevice.AccessDeniedPath();
    }
    if (!found) {
        result.outcome = ConnectOutcome::NoDevice;
        result.cause = deniedPath.empty() ? FailureCause::NoDevice : FailureCause::NoAccess;
        Box(L"Can't find device, Please connect device!");
        Log(L"Can't find device");
        // On Linux a controller that is present but whose node the user may not
        // open looks like no controller at all; say what would help.
        if (!deniedPath.empty())
            Log(Utf8ToWide("No access to " + deniedPath +
                           ": install the udev rule, and for a station without a seat (a service, SSH) add its "
                           "account to the plugdev group (see README)"));
        return EndConnect(result);
    }

    m_nVariant = variant;
    result.variant = variant;
    result.node = m_hidDevice.Path();
    const auto index = static_cast<std::size_t>(variant);
    const BootReport startCode = BuildCommandReport(BootCommand::Start);
    BootReport reply{};
    FailedAttemptCounts failed{};
    FailureCause cause = FailureCause::None;
    const bool accepted = RunExchange(startCode, BootCommand::Start, kStartTexts, m_nRetryCount[index], reply,
                                      ExchangePhase::Start, failed, cause);
    result.failedStartAttempts = failed[static_cast<std::size_t>(ExchangePhase::Start)];
    if (!accepted) {
        result.outcome = ConnectOutcome::NotInUpgradeMode;
        result.number = kNotInUpgradeModeNumber;
        result.cause = cause;
        const std::wstring text = FormatWString(kNotInUpgradeMode, kNotInUpgradeModeNumber);
        Log(text);
        Box(text);
        return EndConnect(result);
    }

    result.outcome = ConnectOutcome::Connected;
    result.version = FormatVersionText(ExtractVersionBytes(reply, m_sections[index]));
    result.updatePossible = !Image(variant).Empty() && m_bBinVerified;
    Log(L"");
    Log(FormatWString(L"Current version: v%ls", result.version.c_str()));
    return EndConnect(result);
}

bool CUpdateSession::StartUpdate()
{
    WaitForUpdate();
    {
        const std::lock_guard lock(m_resultMutex);
        m_lastUpdate = UpdateResult{};
        m_lastUpdate.outcome = UpdateOutcome::Running;
        m_lastUpdate.failedAttempts[static_cast<std::size_t>(ExchangePhase::Start)] = m_lastConnect.failedStartAttempts;
    }
    m_bUpdating.store(true);
    m_updateOutcome.store(UpdateOutcome::Running);
    m_bWorkerRunning.store(true);
    try {
        if (!m_worker.joinable())
            m_worker = m_starter([this] { ServeUpdates(); });
    } catch (const std::system_error& error) {
        // Without a worker nothing would ever clear the flags, and a window
        // could neither update nor close; put everything back as it was.
        m_bWorkerRunning.store(false);
        m_bUpdating.store(false);
        m_updateOutcome.store(UpdateOutcome::NotStarted);
        {
            const std::lock_guard lock(m_resultMutex);
            m_lastUpdate.outcome = UpdateOutcome::NotStarted;
        }
        Log(Utf8ToWide(std::string("Can't start the update: ") + error.what()));
        return false;
    }
    {
        const std::lock_guard lock(m_workerMutex);
        m_bUpdateAsked = true;
    }
    m_workerChanged.notify_all();
    return true;
}

void CUpdateSession::EndUpdate(UpdateResult result, const std::wstring& boxText)
{
    {
        const std::lock_guard lock(m_resultMutex);
        m_lastUpdate = result;
    }
    Notify([&result](ISessionObserver& observer) { observer.OnUpdateDecided(result); });
    m_updateOutcome.store(result.outcome);
    m_bUpdating.store(false);
    Log(result.message);
    Box(boxText);
    Notify([&result](ISessionObserver& observer) { observer.OnUpdateEnded(result); });
}

void CUpdateSession::RunUpdate()
{
    const auto index = static_cast<std::size_t>(m_nVariant);
    const std::int32_t attempts = m_nRetryCount[index];
    const std::vector<BinSection>& sections = m_sections[index];
    const CBinBuffer& image = Image(m_nVariant);

    UpdateResult result;
    result.failedAttempts = LastUpdate().failedAttempts;
    FailedAttemptCounts& failed = result.failedAttempts;
    FailureCause cause = FailureCause::None;
    const auto giveUp = [&](std::optional<ExchangePhase> phase, const wchar_t* text, int number) {
        result.outcome = UpdateOutcome::Failed;
        result.failedPhase = phase;
        result.cause = phase ? cause : FailureCause::ImageMismatch;
        result.number = number;
        result.message = number != 0 ? FormatWString(text, number) : std::wstring(text);
        EndUpdate(result, result.message);
    };

    const BootReport eraseCode = BuildCommandReport(BootCommand::Erase);
    const BootReport getVersionCode = BuildCommandReport(BootCommand::GetVersion);
    const BootReport endCode = BuildCommandReport(BootCommand::End);
    BootReport reply{};
    double position = 0.0;

    Notify([](ISessionObserver& observer) { observer.OnUpdateBegun(); });
    Phase(SessionPhase::Check);

    // Every data report reads 16 image bytes from its offset, the last one of a
    // section also past the section's end. "Update" can stay enabled from an
    // earlier handshake while the link now leads to the other variant, whose
    // image may never have loaded; an update that would read outside its image
    // is refused before the controller is touched, so nothing is erased for an
    // update that could not finish.
    if (image.Empty()) {
        giveUp(std::nullopt, L"Error : No bin file for the connected device", 0);
        return;
    }
    const auto imageSize = static_cast<std::uint64_t>(image.Size());
    for (std::size_t i = 0; i < sections.size(); ++i) {
        const std::uint64_t reportCount = (std::uint64_t{sections[i].size} + kDataPayloadLength - 1) /
                                          kDataPayloadLength;
        if (reportCount != 0 &&
            std::uint64_t{sections[i].binStartAddr} + reportCount * kDataPayloadLength > imageSize) {
            const std::wstring text =
                FormatWString(L"Error : Section %d is outside the bin file", static_cast<int>(i + 1));
            giveUp(std::nullopt, text.c_str(), 0);
            return;
        }
    }

    Phase(SessionPhase::Erase);
    if (!RunExchange(eraseCode, BootCommand::Erase, kEraseTexts, attempts, reply, ExchangePhase::Erase, failed, cause)) {
        giveUp(ExchangePhase::Erase, kEraseGaveUp, kEraseGaveUpNumber);
        return;
    }

    Phase(SessionPhase::Data);
    if (!sections.empty()) {
        // Each section gets an equal share of the bar. The position is a running
        // sum, so the bar moves with the reports even where a step is not a
        // whole number.
        const double share = static_cast<double>(kProgressMax) / static_cast<double>(sections.size());
        for (const BinSection& section : sections) {
            const double step = share / (static_cast<double>(section.size) * 0.0625);
            std::uint16_t block = 0;
            for (std::uint64_t offset = 0; offset < section.size; offset += kDataPayloadLength) {
                const std::span<const std::uint8_t, kDataPayloadLength> payload(
                    image.Data() + section.binStartAddr + offset, kDataPayloadLength);
                const BootReport report =
                    BuildDataReport(section.mcuStartAddr + static_cast<std::uint32_t>(offset), block, payload);
                block = NextBlockNumber(block, m_nBlockCount[index]);
                if (!RunExchange(report, BootCommand::Data, kDataTexts, attempts, reply, ExchangePhase::Data,
                                 failed, cause)) {
                    giveUp(ExchangePhase::Data, kDataGaveUp, kDataGaveUpNumber);
                    return;
                }
                position += step;
                const int shown = static_cast<int>(position);
                Notify([shown](ISessionObserver& observer) { observer.OnProgress(shown); });
            }
        }
    }

    Phase(SessionPhase::Version);
    if (!RunExchange(getVersionCode, BootCommand::GetVersion, kGetVersionTexts, attempts, reply,
                     ExchangePhase::Version, failed, cause)) {
        giveUp(ExchangePhase::Version, kGetVersionGaveUp, kGetVersionGaveUpNumber);
        return;
    }
    const std::wstring versionText = FormatVersionText(ExtractVersionBytes(reply, sections));

    Phase(SessionPhase::End);
    if (!RunExchange(endCode, BootCommand::End, kEndTexts, attempts, reply, ExchangePhase::End, failed, cause)) {
        giveUp(ExchangePhase::End, kEndGaveUp, kEndGaveUpNumber);
        return;
    }

    // The controller restarts into its new firmware meanwhile; the clock keeps
    // counting, since the update is not over yet.
    Phase(SessionPhase::Restart);
    std::this_thread::sleep_for(std::chrono::milliseconds(m_timings.completionPauseMs));
    result.outcome = UpdateOutcome::Completed;
    result.newVersion = versionText;
    result.message = FormatWString(L"Update complete, new version is FW v%ls", versionText.c_str());
    EndUpdate(result, FormatWString(L"Update complete, new version is FW V%ls", versionText.c_str()));
}

} // namespace qx17
