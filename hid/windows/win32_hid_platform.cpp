#include "hid/windows/win32_hid_platform.h"

#include <windows.h>

#include <cfgmgr32.h>
#include <dbt.h>
#include <setupapi.h>

// hid.dll's headers declare C functions without saying so themselves.
extern "C" {
#include <hidsdi.h>
}

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "hid/usb_location.h"
#include "hid/windows/system_library.h"

namespace qx17 {

namespace {

// hid.dll's functions, taken from the system folder's hid.dll when first
// needed. hid.dll is not among the system's known DLLs, so a static import
// would be searched for beside the program first.
class CHidDll {
public:
    // Null when the system has no hid.dll or it lacks one of the functions.
    static const CHidDll* Get()
    {
        static const CHidDll dll;
        return dll.m_bComplete ? &dll : nullptr;
    }

    decltype(&::HidD_GetHidGuid) GetHidGuid = nullptr;
    decltype(&::HidD_GetAttributes) GetAttributes = nullptr;
    decltype(&::HidD_GetPreparsedData) GetPreparsedData = nullptr;
    decltype(&::HidD_FreePreparsedData) FreePreparsedData = nullptr;
    decltype(&::HidP_GetCaps) GetCaps = nullptr;
    decltype(&::HidD_FlushQueue) FlushQueue = nullptr;
    decltype(&::HidD_GetSerialNumberString) GetSerialNumberString = nullptr;

private:
    CHidDll()
    {
        m_bComplete = m_library.Find("HidD_GetHidGuid", GetHidGuid)
            && m_library.Find("HidD_GetAttributes", GetAttributes)
            && m_library.Find("HidD_GetPreparsedData", GetPreparsedData)
            && m_library.Find("HidD_FreePreparsedData", FreePreparsedData)
            && m_library.Find("HidP_GetCaps", GetCaps) && m_library.Find("HidD_FlushQueue", FlushQueue)
            && m_library.Find("HidD_GetSerialNumberString", GetSerialNumberString);
    }

    CSystemLibrary m_library{L"hid.dll"};
    bool m_bComplete = false;
};

// DIGCF_PRESENT | DIGCF_DEVICEINTERFACE: present devices that expose the
// interface class.
constexpr DWORD kPresentInterfaces = DIGCF_PRESENT | DIGCF_DEVICEINTERFACE;
static_assert(kPresentInterfaces == 0x12);

std::string ToUtf8(const wchar_t* text)
{
    const int length = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 1)
        return {};
    std::string result(static_cast<std::size_t>(length), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, -1, result.data(), length, nullptr, nullptr);
    result.resize(static_cast<std::size_t>(length - 1));
    return result;
}

std::wstring ToUtf16(const std::string& text)
{
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    if (length <= 1)
        return {};
    std::wstring result(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, result.data(), length);
    result.resize(static_cast<std::size_t>(length - 1));
    return result;
}

bool IsDisconnectError(DWORD error)
{
    return error == ERROR_DEVICE_NOT_CONNECTED || error == ERROR_BAD_COMMAND || error == ERROR_GEN_FAILURE
        || error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED || error == ERROR_NO_DATA;
}

// Owns the preparsed data that HidD_GetPreparsedData hands out.
class CPreparsedData {
public:
    explicit CPreparsedData(const CHidDll& hid) : m_hid(hid) {}
    ~CPreparsedData()
    {
        if (m_data != nullptr)
            m_hid.FreePreparsedData(m_data);
    }
    CPreparsedData(const CPreparsedData&) = delete;
    CPreparsedData& operator=(const CPreparsedData&) = delete;

    bool Get(HANDLE device) { return m_hid.GetPreparsedData(device, &m_data) != FALSE; }
    PHIDP_PREPARSED_DATA Data() const { return m_data; }

private:
    const CHidDll& m_hid;
    PHIDP_PREPARSED_DATA m_data = nullptr;
};

// One open device interface. Each direction has its own overlapped record and
// auto-reset event, and at most one request in flight: a request that timed
// out is cancelled and waited for before the call returns, so the record and
// the caller's buffer are free again when it does.
class CWin32HidConnection final : public IHidConnection {
public:
    CWin32HidConnection(CUniqueHandle device, CUniqueHandle writeEvent, CUniqueHandle readEvent)
        : m_device(std::move(device))
        , m_writeEvent(std::move(writeEvent))
        , m_readEvent(std::move(readEvent))
    {
    }

    ~CWin32HidConnection() override
    {
        // Nothing is pending between calls; closing the handle would end a
        // request all the same.
        m_device.Reset();
    }

    bool GetAttributes(HidAttributes& attributes) override
    {
        const CHidDll* hid = CHidDll::Get();
        HIDD_ATTRIBUTES raw{};
        raw.Size = sizeof raw;
        if (hid == nullptr || !hid->GetAttributes(m_device.Get(), &raw))
            return false;
        attributes.vendorId = raw.VendorID;
        attributes.productId = raw.ProductID;
        return true;
    }

    bool GetCaps(HidCaps& caps) override
    {
        const CHidDll* hid = CHidDll::Get();
        if (hid == nullptr)
            return false;
        CPreparsedData preparsed(*hid);
        if (!preparsed.Get(m_device.Get()))
            return false;
        HIDP_CAPS raw{};
        if (hid->GetCaps(preparsed.Data(), &raw) != HIDP_STATUS_SUCCESS)
            return false;
        caps.inputReportByteLength = raw.InputReportByteLength;
        caps.outputReportByteLength = raw.OutputReportByteLength;
        return true;
    }

    TransferEnd Write(std::span<const std::uint8_t> report, std::uint32_t timeoutMs) override
    {
        ::ResetEvent(m_writeEvent.Get());
        OVERLAPPED overlapped{};
        overlapped.hEvent = m_writeEvent.Get();
        DWORD written = 0;
        if (!::WriteFile(m_device.Get(), report.data(), static_cast<DWORD>(report.size()), &written, &overlapped)) {
            const DWORD error = ::GetLastError();
            if (error != ERROR_IO_PENDING)
                return FailedAtOnce(error);
        }
        return Wait(overlapped, timeoutMs, {});
    }

    TransferEnd Read(std::span<std::uint8_t> buffer, std::uint32_t timeoutMs) override
    {
        ::ResetEvent(m_readEvent.Get());
        OVERLAPPED overlapped{};
        overlapped.hEvent = m_readEvent.Get();
        DWORD got = 0;
        if (!::ReadFile(m_device.Get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, &overlapped)) {
            const DWORD error = ::GetLastError();
            // A message longer than the buffer has filled it; it is the report.
            if (error != ERROR_IO_PENDING && error != ERROR_MORE_DATA)
                return FailedAtOnce(error);
        }
        return Wait(overlapped, timeoutMs, buffer);
    }

    void DiscardInput() override
    {
        // Fails on a handle that is no HID device; then there is no queue.
        if (const CHidDll* hid = CHidDll::Get())
            hid->FlushQueue(m_device.Get());
    }

private:
    static TransferEnd FailedAtOnce(DWORD error)
    {
        return IsDisconnectError(error) ? TransferEnd::Disconnected : TransferEnd::Failed;
    }

    // Waits for the request of `overlapped`. On a time-out the request is
    // cancelled and its end waited for; a read that completed meanwhile is
    // dropped and the caller's buffer cleared, as a reply that comes after its
    // read gave up is dropped before the next write.
    TransferEnd Wait(OVERLAPPED& overlapped, std::uint32_t timeoutMs, std::span<std::uint8_t> readBuffer)
    {
        const DWORD waited = ::WaitForSingleObject(overlapped.hEvent, timeoutMs);
        DWORD transferred = 0;
        if (waited == WAIT_TIMEOUT) {
            ::CancelIoEx(m_device.Get(), &overlapped);
            ::GetOverlappedResult(m_device.Get(), &overlapped, &transferred, TRUE);
            if (!readBuffer.empty())
                std::memset(readBuffer.data(), 0, readBuffer.size());
            return TransferEnd::TimedOut;
        }
        if (waited != WAIT_OBJECT_0) {
            // The wait itself failed: the request may still be pending.
            ::CancelIoEx(m_device.Get(), &overlapped);
            ::GetOverlappedResult(m_device.Get(), &overlapped, &transferred, TRUE);
            return TransferEnd::Failed;
        }
        if (!::GetOverlappedResult(m_device.Get(), &overlapped, &transferred, FALSE)) {
            const DWORD error = ::GetLastError();
            if (error == ERROR_MORE_DATA)
                return TransferEnd::Completed;
            return IsDisconnectError(error) ? TransferEnd::Disconnected : TransferEnd::Failed;
        }
        return TransferEnd::Completed;
    }

    CUniqueHandle m_device;
    CUniqueHandle m_writeEvent;
    CUniqueHandle m_readEvent;
};

} // namespace

std::unique_ptr<IHidConnection> MakeWin32HidConnection(CUniqueHandle device)
{
    // Auto-reset, not signalled, unnamed.
    CUniqueHandle writeEvent(::CreateEventW(nullptr, FALSE, FALSE, nullptr));
    CUniqueHandle readEvent(::CreateEventW(nullptr, FALSE, FALSE, nullptr));
    if (!writeEvent.IsValid() || !readEvent.IsValid())
        return nullptr;
    return std::make_unique<CWin32HidConnection>(std::move(device), std::move(writeEvent), std::move(readEvent));
}

namespace {

// The configuration manager's functions that find a device's ancestors and
// their properties, from the system folder's cfgmgr32.dll (not one of the
// known DLLs on every Windows, so not imported). Null where it is missing;
// the listing then shows no ports.
class CConfigManagerDll {
public:
    static const CConfigManagerDll* Get()
    {
        static const CConfigManagerDll dll;
        return dll.m_bComplete ? &dll : nullptr;
    }

    decltype(&::CM_Get_Parent) GetParent = nullptr;
    decltype(&::CM_Get_DevNode_Registry_PropertyW) GetDevNodeRegistryProperty = nullptr;

private:
    CConfigManagerDll()
    {
        m_bComplete = m_library.Find("CM_Get_Parent", GetParent)
            && m_library.Find("CM_Get_DevNode_Registry_PropertyW", GetDevNodeRegistryProperty);
    }

    CSystemLibrary m_library{L"cfgmgr32.dll"};
    bool m_bComplete = false;
};

// Sole owner of a SetupAPI device information set.
class CDeviceInfoSet {
public:
    explicit CDeviceInfoSet(HDEVINFO set) noexcept : m_set(set) {}
    ~CDeviceInfoSet()
    {
        if (Valid())
            ::SetupDiDestroyDeviceInfoList(m_set);
    }
    CDeviceInfoSet(const CDeviceInfoSet&) = delete;
    CDeviceInfoSet& operator=(const CDeviceInfoSet&) = delete;

    bool Valid() const noexcept { return m_set != INVALID_HANDLE_VALUE; }
    HDEVINFO Get() const noexcept { return m_set; }

private:
    HDEVINFO m_set;
};

// A string property of a device node: REG_SZ, or each string of a
// REG_MULTI_SZ. Empty when the node has no such property.
std::vector<std::wstring> DevNodeStrings(const CConfigManagerDll& cm, DEVINST node, ULONG property)
{
    ULONG type = 0;
    ULONG bytes = 0;
    const CONFIGRET sized = cm.GetDevNodeRegistryProperty(node, property, &type, nullptr, &bytes, 0);
    if ((sized != CR_BUFFER_SMALL && sized != CR_SUCCESS) || bytes == 0)
        return {};
    std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
    bytes = static_cast<ULONG>(value.size() * sizeof(wchar_t));
    if (cm.GetDevNodeRegistryProperty(node, property, &type, value.data(), &bytes, 0) != CR_SUCCESS)
        return {};
    value.resize(std::min<std::size_t>(value.size(), bytes / sizeof(wchar_t)));
    // A REG_SZ is one string up to its null character, as the first of a list.
    if (type != REG_MULTI_SZ && type != REG_SZ)
        return {};
    return SplitMultiString(value);
}

// The USB port of the device that `hidNode` (a HID collection's device node)
// belongs to. The HID node's parent is the USB device, or one interface of a
// composite USB device whose parent is the device; a HID device on another
// bus (Bluetooth, I2C) has no USB ancestor that near, and no port.
std::string UsbPortOf(DEVINST hidNode)
{
    const CConfigManagerDll* cm = CConfigManagerDll::Get();
    if (cm == nullptr)
        return {};
    constexpr int kNearestAncestors = 2;
    std::vector<UsbAncestorLocation> ancestors;
    DEVINST node = hidNode;
    for (int level = 0; level < kNearestAncestors; ++level) {
        DEVINST parent = 0;
        if (cm->GetParent(&parent, node, 0) != CR_SUCCESS)
            break;
        node = parent;
        UsbAncestorLocation location;
        for (const std::wstring& path : DevNodeStrings(*cm, node, CM_DRP_LOCATION_PATHS))
            location.locationPaths.push_back(ToUtf8(path.c_str()));
        const std::vector<std::wstring> information = DevNodeStrings(*cm, node, CM_DRP_LOCATION_INFORMATION);
        if (!information.empty())
            location.locationInformation = ToUtf8(information.front().c_str());
        ancestors.push_back(std::move(location));
    }
    return UsbPortFromLocations(ancestors);
}

// The IDs and the serial number of the HID interface at `path`, asked of its
// driver through a handle opened for neither reading nor writing: Windows
// answers these queries on such a handle even while another program has the
// device open or this user may not open it for reading and writing (so that
// the link can tell a controller it was refused from a keyboard), and nothing
// is sent to the device's own reports.
void ReadIdsAndSerial(const CHidDll& hid, const wchar_t* path, HidInterfaceInfo& info)
{
    const CUniqueHandle device(::CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                             OPEN_EXISTING, 0, nullptr));
    if (!device.IsValid())
        return;
    HIDD_ATTRIBUTES attributes{};
    attributes.Size = sizeof attributes;
    if (hid.GetAttributes(device.Get(), &attributes))
        info.attributes = HidAttributes{attributes.VendorID, attributes.ProductID};
    // A USB string descriptor holds at most 126 characters; one more for the
    // end. Windows fails the call when the device has no serial number.
    std::array<wchar_t, 127> serial{};
    if (hid.GetSerialNumberString(device.Get(), serial.data(), static_cast<ULONG>(sizeof serial - sizeof(wchar_t))))
        info.serialNumber = ToUtf8(serial.data());
}

// The bus watch: the system's device notifications for the HID interface
// class, taken by a message-only window that a thread of the watch's own owns
// and pumps (a window's messages go to the thread that made it, and the
// program's waiting thread has no message loop). RegisterDeviceNotificationW
// is used rather than CM_Register_Notification: it works from Windows 7 on,
// which the programs support, while CM_Register_Notification needs Windows 8,
// and Wine 8 (where the programs are tested) delivers these window
// notifications through its plug-and-play service but has no
// CM_Register_Notification at all.
class CDeviceNotificationWatch final : public IHidBusWatch {
public:
    // Null, with the reason in `error`, when the window or the registration
    // can't be made. Returns once the registration is in place, so that an
    // interface arriving after this is never missed.
    static std::unique_ptr<CDeviceNotificationWatch> Start(const GUID& hidGuid, std::string& error)
    {
        CUniqueHandle changed(::CreateEventW(nullptr, FALSE, FALSE, nullptr));
        CUniqueHandle cancel(::CreateEventW(nullptr, FALSE, FALSE, nullptr));
        CUniqueHandle failed(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
        if (!changed.IsValid() || !cancel.IsValid() || !failed.IsValid()) {
            error = "can't make the events of the wait (error " + std::to_string(::GetLastError()) + ")";
            return nullptr;
        }
        std::unique_ptr<CDeviceNotificationWatch> watch(
            new CDeviceNotificationWatch(std::move(changed), std::move(cancel), std::move(failed)));
        std::promise<std::string> started;
        std::future<std::string> result = started.get_future();
        // The promise goes with the thread, which is the last to touch it.
        watch->m_thread = std::thread(
            [raw = watch.get(), hidGuid, started = std::move(started)]() mutable { raw->Run(hidGuid, started); });
        error = result.get();
        if (!error.empty())
            return nullptr; // the thread has ended; the destructor joins it
        return watch;
    }

    ~CDeviceNotificationWatch() override
    {
        if (m_thread.joinable()) {
            if (m_threadId != 0)
                ::PostThreadMessageW(m_threadId, kStopMessage, 0, 0);
            m_thread.join();
        }
    }
    CDeviceNotificationWatch(const CDeviceNotificationWatch&) = delete;
    CDeviceNotificationWatch& operator=(const CDeviceNotificationWatch&) = delete;

    BusWait Wait(std::optional<std::chrono::milliseconds> timeout) override
    {
        using Clock = std::chrono::steady_clock;
        const Clock::time_point deadline = timeout ? Clock::now() + *timeout : Clock::time_point::max();
        // Cancelled first: WaitForMultipleObjects reports the lowest signalled.
        const std::array<HANDLE, 3> handles{m_cancel.Get(), m_changed.Get(), m_failed.Get()};
        for (;;) {
            DWORD budget = INFINITE;
            if (timeout) {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
                // INFINITE itself is 0xFFFFFFFF; a longer wait goes round again.
                budget = static_cast<DWORD>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, 0x7FFFFFFF));
            }
            const DWORD waited = ::WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE,
                                                          budget);
            if (waited == WAIT_OBJECT_0)
                return BusWait::Cancelled;
            if (waited == WAIT_OBJECT_0 + 1)
                return BusWait::Changed;
            if (waited != WAIT_TIMEOUT)
                return BusWait::Failed;
            if (Clock::now() >= deadline)
                return BusWait::TimedOut;
        }
    }

    void Cancel() override { ::SetEvent(m_cancel.Get()); }

private:
    static constexpr const wchar_t* kWindowClass = L"QX17HidBusWatch";
    // Posted to the thread (not to its window) by the destructor.
    static constexpr UINT kStopMessage = WM_APP;

    CDeviceNotificationWatch(CUniqueHandle changed, CUniqueHandle cancel, CUniqueHandle failed)
        : m_changed(std::move(changed)), m_cancel(std::move(cancel)), m_failed(std::move(failed))
    {
    }

    // Sole owner of the thread's window and of its registration.
    struct CWindow {
        HWND window = nullptr;
        HDEVNOTIFY registration = nullptr;
        ~CWindow()
        {
            if (registration != nullptr)
                ::UnregisterDeviceNotification(registration);
            if (window != nullptr)
                ::DestroyWindow(window);
        }
    };

    static LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        if (message == WM_NCCREATE) {
            const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
            ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        } else if (message == WM_DEVICECHANGE && (wParam == DBT_DEVICEARRIVAL || wParam == DBT_DEVICEREMOVECOMPLETE)) {
            auto* watch = reinterpret_cast<CDeviceNotificationWatch*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
            if (watch != nullptr)
                ::SetEvent(watch->m_changed.Get());
            return TRUE;
        }
        return ::DefWindowProcW(window, message, wParam, lParam);
    }

    void Run(const GUID& hidGuid, std::promise<std::string>& started)
    {
        // The thread's queue exists from its first message call on; the
        // destructor's message must not come before it.
        MSG message{};
        ::PeekMessageW(&message, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
        m_threadId = ::GetCurrentThreadId();

        const HINSTANCE instance = ::GetModuleHandleW(nullptr);
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = &WindowProcedure;
        windowClass.hInstance = instance;
        windowClass.lpszClassName = kWindowClass;
        // A second watch in the same program finds the class registered.
        if (::RegisterClassExW(&windowClass) == 0 && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
            started.set_value("can't register the window class of the wait (error "
                              + std::to_string(::GetLastError()) + ")");
            return;
        }
        CWindow owned;
        owned.window = ::CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, this);
        if (owned.window == nullptr) {
            started.set_value("can't make the window of the wait (error " + std::to_string(::GetLastError()) + ")");
            return;
        }
        DEV_BROADCAST_DEVICEINTERFACE_W filter{};
        filter.dbcc_size = sizeof filter;
        filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        filter.dbcc_classguid = hidGuid;
        owned.registration = ::RegisterDeviceNotificationW(owned.window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
        if (owned.registration == nullptr) {
            started.set_value("Windows does not notify the arrival of HID devices (RegisterDeviceNotification, error "
                              + std::to_string(::GetLastError()) + ")");
            return;
        }
        started.set_value({});

        for (;;) {
            const BOOL got = ::GetMessageW(&message, nullptr, 0, 0);
            if (got > 0 && message.hwnd == nullptr && message.message == kStopMessage)
                return;
            if (got <= 0) {
                ::SetEvent(m_failed.Get());
                return;
            }
            ::DispatchMessageW(&message);
        }
    }

    CUniqueHandle m_changed;
    CUniqueHandle m_cancel;
    CUniqueHandle m_failed; // manual-reset: the thread's loop has ended for good
    std::thread m_thread;
    DWORD m_threadId = 0;
};

class CWin32HidPlatform final : public IHidPlatform {
public:
    std::unique_ptr<IHidConnection> Open(const std::string& path, OpenError& error) override
    {
        error = OpenError::None;
        const std::wstring widePath = ToUtf16(path);
        CUniqueHandle device(::CreateFileW(widePath.c_str(), GENERIC_READ | GENERIC_WRITE,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                           FILE_FLAG_OVERLAPPED, nullptr));
        if (!device.IsValid()) {
            error = ::GetLastError() == ERROR_ACCESS_DENIED ? OpenError::AccessDenied : OpenError::Other;
            return nullptr;
        }
        std::unique_ptr<IHidConnection> connection = MakeWin32HidConnection(std::move(device));
        if (!connection)
            error = OpenError::Other;
        return connection;
    }

    // One SetupAPI walk in the order of the link's search: an interface that
    // SetupAPI can't give is skipped, one whose path can't be read ends the
    // search (the walk goes on for the listing), and each of the others is
    // asked for its IDs, serial number and port without being opened for
    // reading or writing.
    std::optional<CHidEnumeration> Enumerate(std::string& error) override
    {
        const CHidDll* hid = CHidDll::Get();
        if (hid == nullptr) {
            error = "hid.dll can't be loaded from the system folder";
            return std::nullopt;
        }
        GUID hidGuid{};
        hid->GetHidGuid(&hidGuid);
        const CDeviceInfoSet set(::SetupDiGetClassDevsW(&hidGuid, nullptr, nullptr, kPresentInterfaces));
        if (!set.Valid()) {
            error = "SetupAPI can't list the HID interfaces (error " + std::to_string(::GetLastError()) + ")";
            return std::nullopt;
        }
        CHidEnumeration present;
        // The index is a DWORD; one that has gone round would start again.
        for (DWORD index = 0; index != MAXDWORD; ++index) {
            SP_DEVICE_INTERFACE_DATA interface{};
            interface.cbSize = sizeof interface;
            if (!::SetupDiEnumDeviceInterfaces(set.Get(), nullptr, &hidGuid, index, &interface)) {
                if (::GetLastError() == ERROR_NO_MORE_ITEMS)
                    break;
                continue;
            }
            // The first call only tells the size; its result is always a failure.
            DWORD required = 0;
            ::SetupDiGetDeviceInterfaceDetailW(set.Get(), &interface, nullptr, 0, &required, nullptr);
            if (required < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) {
                present.EndSearchHere();
                continue;
            }
            // The record has a variable-length path after its fixed part; the
            // vector of DWORDs keeps it aligned as the record needs.
            std::vector<DWORD> storage((required + sizeof(DWORD) - 1) / sizeof(DWORD), 0);
            auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(storage.data());
            detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
            SP_DEVINFO_DATA device{};
            device.cbSize = sizeof device;
            if (!::SetupDiGetDeviceInterfaceDetailW(set.Get(), &interface, detail, required, nullptr, &device)) {
                present.EndSearchHere();
                continue;
            }
            HidInterfaceInfo info;
            info.path = ToUtf8(detail->DevicePath);
            if (info.path.empty())
                continue; // no path that could be opened
            ReadIdsAndSerial(*hid, detail->DevicePath, info);
            info.portPath = UsbPortOf(device.DevInst);
            present.Add(std::move(info));
        }
        error.clear();
        return present;
    }

    std::unique_ptr<IHidBusWatch> WatchBus(std::string& error) override
    {
        const CHidDll* hid = CHidDll::Get();
        if (hid == nullptr) {
            error = "hid.dll can't be loaded from the system folder";
            return nullptr;
        }
        GUID hidGuid{};
        hid->GetHidGuid(&hidGuid);
        return CDeviceNotificationWatch::Start(hidGuid, error);
    }

    // Device paths and location paths are names in the object manager and
    // the registry, where case does not count.
    bool NamesIgnoreCase() const override { return true; }

    // Windows refuses a HID device that another program opened without
    // sharing it, and one that a policy keeps from this account; a system
    // keyboard or mouse is refused too, but never matches the controller.
    HidAccessAdvice AccessAdvice() const override
    {
        return {"another program may have the controller open, or a policy of this computer keeps it from this "
                "account",
                "close any other program that uses the controller (another updater, a configuration tool), plug the "
                "controller in again and update again; if it is still refused, ask whoever looks after this "
                "computer"};
    }
};

} // namespace

std::shared_ptr<IHidPlatform> MakeWin32HidPlatform()
{
    return std::make_shared<CWin32HidPlatform>();
}

} // namespace qx17
