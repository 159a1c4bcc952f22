#include "session/update_session.h"

#include <chrono>
#include <cstddef>
#include <span>
#include <system_error>
#include <utility>

#include "descriptor/string_util.h"
#include "image/bin_image.h"

namespace qx17 {

namespace {

// Why an exchange that gave up did, as the person is told it.
FailureCause CauseOf(ExchangeEnd end)
{
    switch (end) {
    case ExchangeEnd::Accepted:
        return FailureCause::None;
    case ExchangeEnd::Refused:
        return FailureCause::Refused;
    case ExchangeEnd::UnknownReply:
        return FailureCause::Nonsense;
    case ExchangeEnd::NoAnswer:
        return FailureCause::NoAnswer;
    case ExchangeEnd::NotWritten:
        return FailureCause::NotSent;
    case ExchangeEnd::LeftBus:
        return FailureCause::LeftBus;
    case ExchangeEnd::NotConnected:
        return FailureCause::NotConnected;
    }
    return FailureCause::None;
}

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
    m_workerChanged.wait(lock, [this] { return !m_bUpdateAsked && !m_bWorkerBusy; });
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
        m_bWorkerRunning.store(false);
        // From here a new update may start at once; an observer that held
        // something back until then may now give it.
        Notify([](ISessionObserver& observer) { observer.OnWorkerReturned(); });
        {
            // Under the lock, so that a WaitForUpdate between its test and its
            // wait cannot miss the end.
            const std::lock_guard lock(m_workerMutex);
            m_bWorkerBusy = false;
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
    return MarkedTitle(m_strProductCode + L" Updater V" + Utf8ToWide(m_strConfigVersion));
}

std::wstring CUpdateSession::MarkedTitle(std::wstring title) const
{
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

    // Each variant in turn; the first load that fails ends start-up there,
    // and the verdict so far stays: the first image's, cleared by any later
    // one that fails.
    bool allVerified = true;
    for (DeviceVariant variant = 0; variant < kVariantCount; ++variant) {
        if (!LoadConfig(variant) || !LoadBin(variant))
            return false;
        allVerified = VerifyBin(variant) && allVerified;
        m_bBinVerified = allVerified;
    }

    Notify([](ISessionObserver& observer) { observer.OnProgressRange(0, kProgressMax); });
    return true;
}

std::uint32_t CUpdateSession::LinkTimeout(DeviceVariant variant) const
{
    if (m_timings.linkTimeoutOverrideMs != 0)
        return m_timings.linkTimeoutOverrideMs;
    return static_cast<std::uint32_t>(m_nTimeout.at(static_cast<std::size_t>(variant)));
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
    // The variants' IDs in order: once one is found, the later ones are never
    // searched for. A search that finds none leaves the last one's time-out.
    std::string deniedPath;
    DeviceVariant variant = 0;
    bool found = false;
    for (; variant < kVariantCount; ++variant) {
        const auto index = static_cast<std::size_t>(variant);
        found = m_hidDevice.Open(m_nVid[index], m_nPid[index], LinkTimeout(variant));
        if (found)
            break;
        if (deniedPath.empty())
            deniedPath = m_hidDevice.AccessDeniedPath();
    }
    if (!found) {
        result.outcome = ConnectOutcome::NoDevice;
        result.cause = deniedPath.empty() ? FailureCause::NoDevice : FailureCause::NoAccess;
        Box(L"Can't find device, Please connect device!");
        Log(L"Can't find device");
        // A controller that is present but that this user may not open looks
        // like no controller at all; the platform says what would help.
        if (!deniedPath.empty()) {
            const HidAccessAdvice advice = m_hidDevice.AccessAdvice();
            result.accessAdvice = advice.nextStep;
            Log(Utf8ToWide("No access to " + deniedPath + ": " + advice.why));
        }
        return EndConnect(result);
    }

    m_nVariant = variant;
    result.variant = variant;
    result.node = m_hidDevice.Path();
    result.port = m_hidDevice.PortPath();
    result.serial = m_hidDevice.SerialNumber();
    const ExchangeResult greeted = BootLoader(variant).Greet();
    result.failedStartAttempts = greeted.failedAttempts;
    if (!greeted.Accepted()) {
        m_bUpdating.store(false);
        result.outcome = ConnectOutcome::NotInUpgradeMode;
        result.number = greeted.gaveUpNumber;
        result.cause = CauseOf(greeted.end);
        Log(greeted.gaveUpLine);
        Box(greeted.gaveUpLine);
        return EndConnect(result);
    }

    result.outcome = ConnectOutcome::Connected;
    result.version = greeted.version;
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
    m_bWorkerRunning.store(true);
    {
        const std::lock_guard lock(m_workerMutex);
        m_bWorkerBusy = true;
    }
    try {
        if (!m_worker.joinable())
            m_worker = m_starter([this] { ServeUpdates(); });
    } catch (const std::system_error& error) {
        // Without a worker nothing would ever clear the flags, and a window
        // could neither update nor close; put everything back as it was.
        m_bWorkerRunning.store(false);
        m_bUpdating.store(false);
        {
            const std::lock_guard lock(m_resultMutex);
            m_lastUpdate.outcome = UpdateOutcome::NotStarted;
        }
        {
            const std::lock_guard lock(m_workerMutex);
            m_bWorkerBusy = false;
        }
        m_workerChanged.notify_all();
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
    m_bUpdating.store(false);
    Log(result.message);
    Box(boxText);
    Notify([&result](ISessionObserver& observer) { observer.OnUpdateEnded(result); });
}

CBootLoader CUpdateSession::BootLoader(DeviceVariant variant)
{
    return CBootLoader(m_hidDevice, *this, variant, [this](const std::wstring& line) { Log(line); });
}

void CUpdateSession::RunUpdate()
{
    const auto index = static_cast<std::size_t>(m_nVariant);
    const std::vector<BinSection>& sections = m_sections[index];
    const CBinBuffer& image = Image(m_nVariant);
    CBootLoader bootLoader = BootLoader(m_nVariant);

    UpdateResult result;
    result.failedAttempts = LastUpdate().failedAttempts;
    FailedAttemptCounts& failed = result.failedAttempts;
    const auto count = [&failed](ExchangePhase phase, const ExchangeResult& exchange) {
        failed[static_cast<std::size_t>(phase)] += exchange.failedAttempts;
        return exchange.Accepted();
    };
    const auto refuse = [&](const std::wstring& text) {
        result.outcome = UpdateOutcome::Failed;
        result.cause = FailureCause::ImageMismatch;
        result.message = text;
        EndUpdate(result, result.message);
    };
    const auto giveUp = [&](ExchangePhase phase, const ExchangeResult& exchange) {
        result.outcome = UpdateOutcome::Failed;
        result.failedPhase = phase;
        result.cause = CauseOf(exchange.end);
        result.number = exchange.gaveUpNumber;
        result.message = exchange.gaveUpLine;
        EndUpdate(result, result.message);
    };

    Notify([](ISessionObserver& observer) { observer.OnUpdateBegun(); });
    Phase(SessionPhase::Check);

    // "Update" can stay enabled from an earlier handshake while the link now
    // leads to the other variant, whose image may never have loaded; an update
    // that would read outside its image is refused before the controller is
    // touched, so nothing is erased for an update that could not finish.
    if (image.Empty()) {
        refuse(L"Error : No bin file for the connected device");
        return;
    }
    for (std::size_t i = 0; i < sections.size(); ++i) {
        if (!DataReportsFitImage(sections[i], static_cast<std::uint64_t>(image.Size()))) {
            refuse(FormatWString(L"Error : Section %d is outside the bin file", static_cast<int>(i + 1)));
            return;
        }
    }

    Phase(SessionPhase::Erase);
    if (const ExchangeResult erased = bootLoader.Erase(); !count(ExchangePhase::Erase, erased)) {
        giveUp(ExchangePhase::Erase, erased);
        return;
    }

    Phase(SessionPhase::Data);
    ExchangeResult written;
    const std::span<const std::uint8_t> bytes(image.Data(), static_cast<std::size_t>(image.Size()));
    const bool downloaded = WalkDataReports(bytes, sections, m_nBlockCount[index], kProgressMax,
                                            [&](const DataChunk& chunk) {
                                                written = bootLoader.WriteData(chunk);
                                                if (!count(ExchangePhase::Data, written))
                                                    return false;
                                                const int shown = static_cast<int>(chunk.position);
                                                Notify([shown](ISessionObserver& observer) {
                                                    observer.OnProgress(shown);
                                                });
                                                return true;
                                            });
    if (!downloaded) {
        giveUp(ExchangePhase::Data, written);
        return;
    }

    Phase(SessionPhase::Version);
    const ExchangeResult version = bootLoader.ReadVersion();
    if (!count(ExchangePhase::Version, version)) {
        giveUp(ExchangePhase::Version, version);
        return;
    }

    Phase(SessionPhase::End);
    if (const ExchangeResult ended = bootLoader.End(); !count(ExchangePhase::End, ended)) {
        giveUp(ExchangePhase::End, ended);
        return;
    }

    // The controller restarts into its new firmware meanwhile; the clock keeps
    // counting, since the update is not over yet.
    Phase(SessionPhase::Restart);
    std::this_thread::sleep_for(std::chrono::milliseconds(m_timings.completionPauseMs));
    result.outcome = UpdateOutcome::Completed;
    result.newVersion = version.version;
    result.message = FormatWString(L"Update complete, new version is FW v%ls", version.version.c_str());
    EndUpdate(result, FormatWString(L"Update complete, new version is FW V%ls", version.version.c_str()));
}

} // namespace qx17
