#include "app/updater_dialog.h"

#include <chrono>
#include <cstddef>
#include <span>
#include <system_error>
#include <utility>

#include "descriptor/string_util.h"
#include "image/bin_image.h"

namespace qx17 {

namespace {

inline constexpr int kClockTimerId = 0;
inline constexpr unsigned kClockPeriodMs = 100;
inline constexpr int kProgressMax = 1000;
// A message box's caption is the title read into 260 wide characters, the
// last of which is the terminator.
inline constexpr std::size_t kCaptionChars = 259;

} // namespace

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

} // namespace

CQX17UpdaterDlg::CQX17UpdaterDlg(IWindowPort& window, std::shared_ptr<IHidPlatform> platform,
                                 const CResourceStore& resources, DialogTimings timings)
    : m_window(window)
    , m_resources(resources)
    , m_timings(timings)
    , m_hidDevice(std::move(platform))
{
}

CQX17UpdaterDlg::~CQX17UpdaterDlg()
{
    // The worker reads the descriptors, the image and the link to its last
    // step; none of them may go before it has returned.
    WaitForWorker();
    m_hidDevice.Close();
}

void CQX17UpdaterDlg::WaitForWorker()
{
    if (m_hUpdateThread.joinable())
        m_hUpdateThread.join();
}

void CQX17UpdaterDlg::AddLog(const std::wstring& text)
{
    m_window.AppendLog(text);
}

void CQX17UpdaterDlg::ShowMessageBox(const std::wstring& text)
{
    std::wstring caption = m_window.GetTitle();
    if (caption.size() > kCaptionChars)
        caption.resize(kCaptionChars);
    m_window.MessageBox(text, caption);
}

bool CQX17UpdaterDlg::LoadConfig(DeviceVariant variant)
{
    return LoadDescriptor(m_resources, variant, *this, [this](const std::wstring& line) { AddLog(line); });
}

bool CQX17UpdaterDlg::LoadBin(DeviceVariant variant)
{
    return LoadBinImage(m_resources, variant, m_binBuffer.at(static_cast<std::size_t>(variant)),
                        [this](const std::wstring& line) { AddLog(line); });
}

bool CQX17UpdaterDlg::VerifyBin(DeviceVariant variant)
{
    return VerifyBinImage(m_binBuffer.at(static_cast<std::size_t>(variant)), *this, variant, m_bDebug,
                          [this](const std::wstring& line) { AddLog(line); });
}

bool CQX17UpdaterDlg::OnInitDialog(const std::vector<std::string>& args)
{
    m_window.SetIcon(IDR_MAINFRAME);

    // Someone watching the simulated controller must never take it for a real
    // update, so the window says so before anything else.
    if (m_bSimulated) {
        AddLog(L"Simulated controller: no real device is used");
        m_window.SetTitle(m_window.GetTitle() + L" (simulated)");
    }

    m_bDebug = args.size() >= 2 && args[1] == "-debug";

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

    m_window.SetProgressRange(0, kProgressMax);

    std::wstring title = m_strProductCode + L" Updater V" + Utf8ToWide(m_strConfigVersion);
    if (m_bSimulated)
        title += L" (simulated)";
    m_window.SetTitle(title);
    return true;
}

void CQX17UpdaterDlg::OnOK()
{
    if (m_bUpdating.load())
        return;
    m_window.EndDialog(IDOK);
}

void CQX17UpdaterDlg::OnCancel()
{
    if (m_bUpdating.load())
        return;
    m_window.EndDialog(IDCANCEL);
}

void CQX17UpdaterDlg::OnTimer(int /*timerId*/)
{
    if (m_bUpdating.load()) {
        // Unsigned 32-bit difference: a wrap of the tick count between the two
        // readings still gives the elapsed time.
        const std::uint32_t elapsedMs = m_window.TickCount() - m_dwStartTick.load();
        const std::uint32_t seconds = elapsedMs / 1000U;
        m_window.SetControlText(IDC_STATIC_TIME, FormatWString(L"%02d:%02d", static_cast<int>(seconds / 60U),
                                                               static_cast<int>(seconds % 60U)));
    } else {
        m_window.EnableControl(IDC_BTN_UPDATE, false);
        m_window.EnableControl(IDC_BTN_CONNECT, true);
        m_window.KillTimer(kClockTimerId);
    }
}

std::uint32_t CQX17UpdaterDlg::LinkTimeout(DeviceVariant variant) const
{
    if (m_timings.linkTimeoutOverrideMs != 0)
        return m_timings.linkTimeoutOverrideMs;
    return static_cast<std::uint32_t>(m_nTimeout.at(static_cast<std::size_t>(variant)));
}

bool CQX17UpdaterDlg::RunExchange(const BootReport& report, BootCommand command, const ExchangeTexts& texts,
                                  std::int32_t attempts, BootReport& reply, ExchangePhase phase)
{
    for (std::int32_t left = attempts; left > 0; --left) {
        std::wstring failure;
        if (!m_hidDevice.WriteReport(report)) {
            failure = FormatWString(texts.writeFailed, texts.writeNumber);
        } else if (!m_hidDevice.ReadReport(reply)) {
            failure = FormatWString(texts.readFailed, texts.readNumber);
        } else {
            switch (ClassifyReply(command, reply)) {
            case ReplyStatus::Accepted:
                return true;
            case ReplyStatus::Refused:
                failure = FormatWString(texts.refused, texts.refusedNumber);
                break;
            case ReplyStatus::Unknown:
                failure = FormatWString(kUnknownReply, texts.unknownNumber);
                break;
            }
        }
        ++m_failedAttempts[static_cast<std::size_t>(phase)];
        AddLog(failure);
    }
    return false;
}

void CQX17UpdaterDlg::OnBnClickedConnect()
{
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
        m_connectOutcome = ConnectOutcome::NoDevice;
        ShowMessageBox(L"Can't find device, Please connect device!");
        AddLog(L"Can't find device");
        // On Linux a controller that is present but whose node the user may not
        // open looks like no controller at all; say what would help.
        if (!deniedPath.empty())
            AddLog(Utf8ToWide("No access to " + deniedPath +
                              ": install the udev rule, and for a station without a seat (a service, SSH) add its "
                              "account to the plugdev group (see README)"));
        return;
    }

    m_nVariant = variant;
    const auto index = static_cast<std::size_t>(variant);
    const BootReport startCode = BuildCommandReport(BootCommand::Start);
    BootReport reply{};
    m_failedAttempts[static_cast<std::size_t>(ExchangePhase::Start)] = 0;
    if (!RunExchange(startCode, BootCommand::Start, kStartTexts, m_nRetryCount[index], reply, ExchangePhase::Start)) {
        m_connectOutcome = ConnectOutcome::NotInUpgradeMode;
        m_bUpdating.store(false);
        const std::wstring text = FormatWString(kNotInUpgradeMode, kNotInUpgradeModeNumber);
        AddLog(text);
        ShowMessageBox(text);
        return;
    }

    m_connectOutcome = ConnectOutcome::Connected;
    const std::vector<std::uint8_t> version = ExtractVersionBytes(reply, m_sections[index]);
    m_strConnectedVersion = FormatVersionText(version);
    AddLog(L"");
    AddLog(FormatWString(L"Current version: v%ls", m_strConnectedVersion.c_str()));
    if (!m_binBuffer[index].Empty() && m_bBinVerified)
        m_window.EnableControl(IDC_BTN_UPDATE, true);
}

std::thread CQX17UpdaterDlg::StartWorkerThread(std::function<void()> body)
{
    return std::thread(std::move(body));
}

void CQX17UpdaterDlg::OnBnClickedUpdate()
{
    // The worker of the previous update may still be showing its closing box
    // (the clock's tick has already enabled "Connect"); it must have returned
    // before its thread can be reused, and waiting for it here would block the
    // window that has to close that box.
    if (m_bWorkerRunning.load())
        return;
    WaitForWorker();

    const bool updateWasEnabled = m_window.IsControlEnabled(IDC_BTN_UPDATE);
    m_window.EnableControl(IDC_BTN_CONNECT, false);
    m_window.EnableControl(IDC_BTN_UPDATE, false);
    m_bUpdating.store(true);
    m_updateOutcome.store(UpdateOutcome::Running);
    m_strUpdatedVersion.clear();
    for (std::size_t phase = static_cast<std::size_t>(ExchangePhase::Erase); phase < kExchangePhaseCount; ++phase)
        m_failedAttempts[phase] = 0;
    m_bWorkerRunning.store(true);
    try {
        m_hUpdateThread = StartWorkerThread([this] { UpdateThreadProc(this); });
    } catch (const std::system_error& error) {
        // Without a worker nothing would ever clear the flag, and the window
        // could neither update nor close; put everything back as it was.
        m_bWorkerRunning.store(false);
        m_bUpdating.store(false);
        m_updateOutcome.store(UpdateOutcome::NotStarted);
        AddLog(Utf8ToWide(std::string("Can't start the update: ") + error.what()));
        m_window.EnableControl(IDC_BTN_CONNECT, true);
        m_window.EnableControl(IDC_BTN_UPDATE, updateWasEnabled);
    }
}

unsigned CQX17UpdaterDlg::UpdateThreadProc(CQX17UpdaterDlg* dialog)
{
    if (dialog == nullptr)
        return 0;
    dialog->RunUpdate();
    dialog->m_bWorkerRunning.store(false);
    return 0;
}

void CQX17UpdaterDlg::FailUpdate(const std::wstring& message)
{
    m_window.EnableControl(IDC_BTN_UPDATE, false);
    m_updateOutcome.store(UpdateOutcome::Failed);
    m_bUpdating.store(false);
    AddLog(message);
    ShowMessageBox(message);
}

void CQX17UpdaterDlg::RunUpdate()
{
    const auto index = static_cast<std::size_t>(m_nVariant);
    const std::int32_t attempts = m_nRetryCount[index];
    const std::vector<BinSection>& sections = m_sections[index];
    const CBinBuffer& image = m_binBuffer[index];

    const BootReport eraseCode = BuildCommandReport(BootCommand::Erase);
    const BootReport getVersionCode = BuildCommandReport(BootCommand::GetVersion);
    const BootReport endCode = BuildCommandReport(BootCommand::End);
    BootReport reply{};
    double position = 0.0;

    // The start tick is in place before the timer that reads it runs.
    m_dwStartTick.store(m_window.TickCount());
    m_window.SetTimer(kClockTimerId, kClockPeriodMs);

    // Every data report reads 16 image bytes from its offset, the last one of a
    // section also past the section's end. "Update" can stay enabled from an
    // earlier handshake while the link now leads to the other variant, whose
    // image may never have loaded; an update that would read outside its image
    // is refused before the controller is touched, so nothing is erased for an
    // update that could not finish.
    if (image.Empty()) {
        FailUpdate(L"Error : No bin file for the connected device");
        return;
    }
    const auto imageSize = static_cast<std::uint64_t>(image.Size());
    for (std::size_t i = 0; i < sections.size(); ++i) {
        const std::uint64_t reportCount = (std::uint64_t{sections[i].size} + kDataPayloadLength - 1) /
                                          kDataPayloadLength;
        if (reportCount != 0 &&
            std::uint64_t{sections[i].binStartAddr} + reportCount * kDataPayloadLength > imageSize) {
            FailUpdate(FormatWString(L"Error : Section %d is outside the bin file", static_cast<int>(i + 1)));
            return;
        }
    }

    if (!RunExchange(eraseCode, BootCommand::Erase, kEraseTexts, attempts, reply, ExchangePhase::Erase)) {
        FailUpdate(FormatWString(kEraseGaveUp, kEraseGaveUpNumber));
        return;
    }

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
                if (!RunExchange(report, BootCommand::Data, kDataTexts, attempts, reply, ExchangePhase::Data)) {
                    FailUpdate(FormatWString(kDataGaveUp, kDataGaveUpNumber));
                    return;
                }
                position += step;
                m_window.SetProgressPos(static_cast<int>(position));
            }
        }
    }

    std::wstring versionText;
    if (!RunExchange(getVersionCode, BootCommand::GetVersion, kGetVersionTexts, attempts, reply, ExchangePhase::Version)) {
        FailUpdate(FormatWString(kGetVersionGaveUp, kGetVersionGaveUpNumber));
        return;
    }
    versionText = FormatVersionText(ExtractVersionBytes(reply, sections));

    if (!RunExchange(endCode, BootCommand::End, kEndTexts, attempts, reply, ExchangePhase::End)) {
        FailUpdate(FormatWString(kEndGaveUp, kEndGaveUpNumber));
        return;
    }

    // The controller restarts into its new firmware meanwhile; the clock keeps
    // counting, since the flag is still set.
    std::this_thread::sleep_for(std::chrono::milliseconds(m_timings.completionPauseMs));
    m_strUpdatedVersion = versionText;
    m_updateOutcome.store(UpdateOutcome::Completed);
    m_bUpdating.store(false);
    AddLog(FormatWString(L"Update complete, new version is FW v%ls", versionText.c_str()));
    ShowMessageBox(FormatWString(L"Update complete, new version is FW V%ls", versionText.c_str()));
    m_window.EnableControl(IDC_BTN_UPDATE, false);
}

} // namespace qx17
