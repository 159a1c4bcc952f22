// Report round trips through the hidraw connection over a SOCK_SEQPACKET
// socket pair, with a thread on the far end answering each 33-byte report
// with a 32-byte one, as a device without report IDs does. Measures the
// link's own cost per exchange: poll, write, poll, read and the framing.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/socket.h>

#include <array>
#include <thread>

#include "hid/hid_device.h"
#include "hid/linux/hidraw_connection.h"
#include "hid/linux/unique_fd.h"
#include "tests/hid/socket_pair_node.h"

namespace {

using namespace qx17;

constexpr std::int64_t kExchanges = 8192;
constexpr std::size_t kDeviceReportLength = 32;

// The near end as a hidraw node that names itself the controller.
std::unique_ptr<IHidrawNode> SocketPairNode(CUniqueFd fd)
{
    return std::make_unique<CSocketPairNode>(std::move(fd), kReportDescriptorWithoutIds, HidAttributes{0x1209, 0x0001});
}

// Echoes every report back without its ID byte until the socket closes.
class CEchoDevice {
public:
    explicit CEchoDevice(CUniqueFd fd) : m_fd(std::move(fd)), m_thread([this] { Run(); }) {}
    ~CEchoDevice()
    {
        ::shutdown(m_fd.Get(), SHUT_RDWR);
        m_thread.join();
    }
    CEchoDevice(const CEchoDevice&) = delete;
    CEchoDevice& operator=(const CEchoDevice&) = delete;

private:
    void Run()
    {
        std::array<std::uint8_t, 64> buffer{};
        for (;;) {
            const ssize_t got = ::recv(m_fd.Get(), buffer.data(), buffer.size(), 0);
            if (got <= 0)
                return;
            if (::send(m_fd.Get(), buffer.data() + 1, kDeviceReportLength, MSG_NOSIGNAL) < 0)
                return;
        }
    }

    CUniqueFd m_fd;
    std::thread m_thread;
};

// A platform with one device: the socket pair's near end.
class CSocketPairPlatform final : public IHidPlatform {
public:
    explicit CSocketPairPlatform(CUniqueFd fd) : m_fd(std::move(fd)) {}

    std::optional<CHidEnumeration> Enumerate(std::string& error) override
    {
        error.clear();
        CHidEnumeration present;
        present.Add({"socketpair", std::nullopt, "", ""});
        return present;
    }
    std::unique_ptr<IHidConnection> Open(const std::string&, OpenError& error) override
    {
        error = OpenError::None;
        return std::make_unique<CHidrawConnection>(SocketPairNode(std::move(m_fd)));
    }

private:
    CUniqueFd m_fd;
};

struct SocketPair {
    CUniqueFd near;
    CUniqueFd far;
};

SocketPair MakeSocketPair()
{
    int fds[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0)
        return {};
    // The connection expects a non-blocking descriptor, as hidraw nodes are
    // opened; the echo device at the far end blocks.
    ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    return {CUniqueFd(fds[0]), CUniqueFd(fds[1])};
}

void SetRate(benchmark::State& state)
{
    state.SetItemsProcessed(state.iterations() * kExchanges);
    state.counters["exchanges/s"] = benchmark::Counter(static_cast<double>(state.iterations() * kExchanges),
                                                       benchmark::Counter::kIsRate);
}

// The connection alone.
void BM_HidrawConnectionRoundTrip(benchmark::State& state)
{
    SocketPair pair = MakeSocketPair();
    if (!pair.near.IsValid()) {
        state.SkipWithError("socketpair failed");
        return;
    }
    CEchoDevice device(std::move(pair.far));
    const std::unique_ptr<IHidConnection> connection
        = std::make_unique<CHidrawConnection>(SocketPairNode(std::move(pair.near)));

    HidReport report{};
    report[1] = 0x55;
    HidReport reply{};
    for (auto _ : state) {
        for (std::int64_t i = 0; i < kExchanges; ++i) {
            report[2] = static_cast<std::uint8_t>(i);
            if (connection->Write(report, 5000) != TransferEnd::Completed
                || connection->Read(reply, 5000) != TransferEnd::Completed || reply[2] != report[2]) {
                state.SkipWithError("exchange failed");
                return;
            }
        }
        benchmark::DoNotOptimize(reply);
    }
    SetRate(state);
}
BENCHMARK(BM_HidrawConnectionRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same through CHIDDevice, as the dialog and the worker use the link.
void BM_HidDeviceRoundTrip(benchmark::State& state)
{
    SocketPair pair = MakeSocketPair();
    if (!pair.near.IsValid()) {
        state.SkipWithError("socketpair failed");
        return;
    }
    CEchoDevice device(std::move(pair.far));
    CHIDDevice link(std::make_shared<CSocketPairPlatform>(std::move(pair.near)));
    if (!link.Open(0x1209, 0x0001, 5000)) {
        state.SkipWithError("open failed");
        return;
    }

    HidReport report{};
    report[1] = 0x55;
    HidReport reply{};
    for (auto _ : state) {
        for (std::int64_t i = 0; i < kExchanges; ++i) {
            report[2] = static_cast<std::uint8_t>(i);
            if (link.WriteReport(report) != TransferEnd::Completed || link.ReadReport(reply) != TransferEnd::Completed
                || reply[2] != report[2]) {
                state.SkipWithError("exchange failed");
                return;
            }
        }
        benchmark::DoNotOptimize(reply);
    }
    SetRate(state);
}
BENCHMARK(BM_HidDeviceRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
