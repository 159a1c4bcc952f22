// CBootLoader: the controller's boot loader, spoken to over the link. Each of
// its operations is one exchange (a report written, its reply read and
// classified), tried up to the connected variant's number of attempts with no
// pause between them; every failed attempt is logged with its own text and
// number, and the exchange ends as a typed value. What the update does with
// those values, and in which order it asks for them, is the session's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "descriptor/descriptor.h"
#include "hid/hid_device.h"
#include "protocol/boot_report.h"
#include "protocol/data_walk.h"

namespace qx17 {

// How an exchange ended.
enum class ExchangeEnd {
    Accepted,     // the boot loader accepted the report (the reply is kept)
    Refused,      // it answered that it would not
    UnknownReply, // it answered something that is neither (zeros included)
    NoAnswer,     // the report went out, but no reply came within the time-out
    NotWritten,   // the report could not be written within the time-out
    LeftBus,      // the controller left the bus during one of the attempts
    NotConnected, // no controller is connected: the link is closed
};

struct ExchangeResult {
    // The last attempt's end; LeftBus when any attempt saw the controller
    // leave, since nothing answers after that whatever the attempts say.
    ExchangeEnd end = ExchangeEnd::NotWritten;
    // Attempts made; the last one was accepted when end is Accepted.
    std::uint32_t attempts = 0;
    std::uint32_t failedAttempts = 0;
    // The accepted reply; zeros otherwise.
    BootReport reply{};
    // For the start and get version codes: the version the accepted reply
    // carries, as text; empty otherwise.
    std::wstring version;
    // The line that reports this kind of exchange giving up, and its number
    // ("Device erase flash error(1694)"); the caller logs and shows it, since
    // the moment is its own.
    std::wstring gaveUpLine;
    int gaveUpNumber = 0;

    bool Accepted() const { return end == ExchangeEnd::Accepted; }
};

// The log texts and numbers of one kind of exchange (boot_loader.cpp).
struct ExchangeTexts;

class CBootLoader {
public:
    // The boot loader of `variant`, behind `link`: its attempts and the
    // sections that place the version bytes come from `descriptors`. Each
    // failed attempt is logged through `log`. The link and the table must
    // outlive it.
    CBootLoader(CHIDDevice& link, const CDescriptorTable& descriptors, DeviceVariant variant, LogSink log);

    // The start code, greeting the boot loader into its upgrade mode.
    ExchangeResult Greet();
    // The erase code: the whole flash.
    ExchangeResult Erase();
    // One data report.
    ExchangeResult WriteData(const DataChunk& chunk);
    // The get version code, after the download: the version now in flash.
    ExchangeResult ReadVersion();
    // The end code: the boot loader then restarts into the new firmware.
    ExchangeResult End();

private:
    ExchangeResult Exchange(const BootReport& report, BootCommand command, const ExchangeTexts& texts);

    CHIDDevice& m_link;
    std::int32_t m_nAttempts;
    std::vector<BinSection> m_sections;
    LogSink m_log;
};

} // namespace qx17
