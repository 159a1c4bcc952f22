#include "bootloader/boot_loader.h"

#include <utility>

#include "descriptor/string_util.h"

namespace qx17 {

// The texts of one kind of exchange, each failure with the number that
// identifies where it was reported, and the line that reports it giving up.
struct ExchangeTexts {
    const wchar_t* writeFailed;
    int writeNumber;
    const wchar_t* readFailed;
    int readNumber;
    const wchar_t* refused;
    int refusedNumber;
    int unknownNumber;
    const wchar_t* gaveUp;
    int gaveUpNumber;
};

namespace {

constexpr const wchar_t* kUnknownReply = L"Unknow reply code(%d)";

constexpr ExchangeTexts kStartTexts{L"Write start code fail(%d)", 324, L"Read start code reply fail(%d)", 338,
                                         L"Can't enter into upgrade mode(%d)", 349, 356,
                                         L"Device is not in upgrade mode(%d)", 408};
constexpr ExchangeTexts kEraseTexts{L"Write erase code fail(%d)", 1629, L"Read erase code reply fail(%d)", 1643,
                                         L"Can't erase mcu(%d)", 1654, 1661, L"Device erase flash error(%d)", 1694};
constexpr ExchangeTexts kDataTexts{L"Write data fail(%d)", 1770, L"Read data reply fail(%d)", 1784,
                                        L"Can't write data(%d)", 1795, 1802, L"Device download data Error(%d)", 1835};
// A get version or end phase that gives up is reported with its write text,
// as it always has been; scripts and support notes match on it.
constexpr ExchangeTexts kGetVersionTexts{L"Write get version code fail(%d)", 1869,
                                              L"Read get version code reply fail(%d)", 1883,
                                              L"Can't get version(%d)", 1894, 1901,
                                              L"Write get version code fail(%d)", 1954};
constexpr ExchangeTexts kEndTexts{L"Write end code fail(%d)", 1981, L"Read end code reply fail(%d)", 1995,
                                       L"Can't enter into end mode(%d)", 2006, 2013, L"Write end code fail(%d)", 2046};

} // namespace

CBootLoader::CBootLoader(CHIDDevice& link, const CDescriptorTable& descriptors, DeviceVariant variant, LogSink log)
    : m_link(link)
    , m_nAttempts(descriptors.m_nRetryCount.at(static_cast<std::size_t>(variant)))
    , m_sections(descriptors.m_sections.at(static_cast<std::size_t>(variant)))
    , m_log(std::move(log))
{
}

ExchangeResult CBootLoader::Greet()
{
    ExchangeResult result = Exchange(BuildCommandReport(BootCommand::Start), BootCommand::Start, kStartTexts);
    if (result.Accepted())
        result.version = FormatVersionText(ExtractVersionBytes(result.reply, m_sections));
    return result;
}

ExchangeResult CBootLoader::Erase()
{
    return Exchange(BuildCommandReport(BootCommand::Erase), BootCommand::Erase, kEraseTexts);
}

ExchangeResult CBootLoader::WriteData(const DataChunk& chunk)
{
    return Exchange(BuildDataReport(chunk.address, chunk.block, chunk.payload), BootCommand::Data, kDataTexts);
}

ExchangeResult CBootLoader::ReadVersion()
{
    ExchangeResult result =
        Exchange(BuildCommandReport(BootCommand::GetVersion), BootCommand::GetVersion, kGetVersionTexts);
    if (result.Accepted())
        result.version = FormatVersionText(ExtractVersionBytes(result.reply, m_sections));
    return result;
}

ExchangeResult CBootLoader::End()
{
    return Exchange(BuildCommandReport(BootCommand::End), BootCommand::End, kEndTexts);
}

ExchangeResult CBootLoader::Exchange(const BootReport& report, BootCommand command, const ExchangeTexts& texts)
{
    ExchangeResult result;
    result.gaveUpLine = FormatWString(texts.gaveUp, texts.gaveUpNumber);
    result.gaveUpNumber = texts.gaveUpNumber;
    // A controller that left the bus answers nothing from then on; that is
    // what the person must hear, not the time-outs that follow it.
    bool leftBus = false;
    for (std::int32_t left = m_nAttempts; left > 0; --left) {
        ++result.attempts;
        std::wstring failure;
        const TransferEnd wrote = m_link.WriteReport(report);
        if (!WaitEnded(wrote)) {
            failure = FormatWString(texts.writeFailed, texts.writeNumber);
            result.end = wrote == TransferEnd::LinkClosed ? ExchangeEnd::NotConnected : ExchangeEnd::NotWritten;
        } else {
            // A write to a controller that has gone counts as written; the read
            // after it finds nothing, which is the reply of zeros.
            const TransferEnd read = m_link.ReadReport(result.reply);
            const bool gone = wrote == TransferEnd::Disconnected || read == TransferEnd::Disconnected;
            leftBus = leftBus || gone;
            if (!WaitEnded(read)) {
                failure = FormatWString(texts.readFailed, texts.readNumber);
                result.end = gone                              ? ExchangeEnd::LeftBus
                             : read == TransferEnd::LinkClosed ? ExchangeEnd::NotConnected
                                                               : ExchangeEnd::NoAnswer;
            } else {
                switch (ClassifyReply(command, result.reply)) {
                case ReplyStatus::Accepted:
                    result.end = ExchangeEnd::Accepted;
                    return result;
                case ReplyStatus::Refused:
                    failure = FormatWString(texts.refused, texts.refusedNumber);
                    result.end = ExchangeEnd::Refused;
                    break;
                case ReplyStatus::Unknown:
                    failure = FormatWString(kUnknownReply, texts.unknownNumber);
                    result.end = gone ? ExchangeEnd::LeftBus : ExchangeEnd::UnknownReply;
                    break;
                }
            }
        }
        ++result.failedAttempts;
        m_log(failure);
    }
    result.reply = BootReport{};
    if (leftBus)
        result.end = ExchangeEnd::LeftBus;
    return result;
}

} // namespace qx17
