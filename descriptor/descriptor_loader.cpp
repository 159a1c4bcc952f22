#include "descriptor/descriptor.h"
#include "descriptor/string_util.h"
#include "descriptor/xml_handles.h"
#include "protocol/data_walk.h"
#include "resources/resource_store.h"
#include "resources/variant_resources.h"

#include <libxml/encoding.h>
#include <libxml/parser.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlversion.h>
#include <libxml/xpath.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qx17 {

namespace {

constexpr const wchar_t* kLogCantFindResource = L"Can't find config resource";
constexpr const wchar_t* kLogCantLoadResource = L"Can't load config resource";
constexpr const wchar_t* kLogCantParse = L"Can't parser config";
constexpr const wchar_t* kLogCantReadVersion = L"Error : Can't read config version";
constexpr const wchar_t* kLogCantReadDeviceName = L"Error : Can't read decive name";
constexpr const wchar_t* kLogCantReadVid = L"Error : Can't read vid";
constexpr const wchar_t* kLogCantReadPid = L"Error : Can't read pid";
constexpr const wchar_t* kLogCantReadBlockCount = L"Error : Can't read blockCount";
constexpr const wchar_t* kLogCantReadBinSize = L"Error : Can't read file size field address";
constexpr const wchar_t* kLogCantCountSections = L"Error : Can't count bin section";
constexpr const wchar_t* kLogNoSection = L"Error : No hava any bin section";
constexpr const wchar_t* kLogCantReadTimeout = L"Error : Can't read debug timeout";
constexpr const wchar_t* kLogCantReadRetryCount = L"Error : Can't read debug retryCount";
constexpr const wchar_t* kLogTimeoutClamped = L"timeout %d, less then %d, timeout set to %d";
constexpr const wchar_t* kLogRetryCountClamped = L"retryCount %d, less then %d, retryCount set to %d";
// Our own checks: a section that the image cannot hold, and more version bytes
// than a reply carries, would make later steps read past their buffers.
constexpr const wchar_t* kLogSectionOutsideBin = L"Error : Section %d is outside the bin file";
constexpr const wchar_t* kLogVersionTooLong = L"Error : Version length %d is more than %d";

constexpr const char* kQueryVersion = "//UpdaterInfo/@version";
constexpr const char* kQueryDeviceName = "//UpdaterInfo/deviceName/text()";
constexpr const char* kQueryVid = "//UpdaterInfo/vid/text()";
constexpr const char* kQueryPid = "//UpdaterInfo/pid/text()";
constexpr const char* kQueryBlockCount = "//UpdaterInfo/blockCount/text()";
constexpr const char* kQueryBinSize = "//UpdaterInfo/bin/@size";
constexpr const char* kQuerySectionCount = "count(//UpdaterInfo/bin/section)";
constexpr const char* kQuerySectionFormat = "//UpdaterInfo/bin/section[%d]";
constexpr const char* kQueryTimeout = "//UpdaterInfo/debug/timeout/text()";
constexpr const char* kQueryRetryCount = "//UpdaterInfo/debug/retryCount/text()";
constexpr const char* kQueryStartupMessage = "//UpdaterInfo/startupMessage/text()";

// Presets written before a scan, so that a text that does not match leaves a
// value that finds no device or transfers nothing sensible.
constexpr std::uint32_t kIdPreset = 0xFFFFFFFF;
constexpr std::int32_t kBlockCountPreset = -1;

// The vendor ID, product ID and checksum in an image are 16-bit numbers.
constexpr std::uint64_t kImageFieldBytes = 2;

// One attribute of a section, in the order the loader reads them.
struct SectionAttribute {
    const char* suffix;
    const wchar_t* errorFormat;
    std::uint32_t BinSection::*hexField; // null: the decimal verLen
};

constexpr SectionAttribute kSectionAttributes[] = {
    {"/@binStartAddr", L"Error : Can't read section %d binStartAddr", &BinSection::binStartAddr},
    {"/@size", L"Error : Can't read section %d size", &BinSection::size},
    {"/@mcuStartAddr", L"Error : Can't read section %d mcuStartAddr", &BinSection::mcuStartAddr},
    {"/@vidAddr", L"Error : Can't read section %d vidAddr", &BinSection::vidAddr},
    {"/@verLen", L"Error : Can't read section %d verLen", nullptr},
    {"/@pidAddr", L"Error : Can't read section %d PidAddr", &BinSection::pidAddr},
    {"/@verAddr", L"Error : Can't read section %d VerAddr", &BinSection::verAddr},
    {"/@checksumAddr", L"Error : Can't read section %d CheksumAddr", &BinSection::checksumAddr},
};

// Every load ends with the library's global clean-up, so two loads must never
// run at the same time.
std::mutex g_loadMutex;

// Runs the library's global clean-up when a load that reached the parse ends,
// after every handle of that load has been released.
class CXMLLibraryCleanup {
public:
    CXMLLibraryCleanup() = default;
    CXMLLibraryCleanup(const CXMLLibraryCleanup&) = delete;
    CXMLLibraryCleanup& operator=(const CXMLLibraryCleanup&) = delete;
    ~CXMLLibraryCleanup()
    {
#if LIBXML_VERSION < 21200
        // From 2.12 on xmlCleanupParser releases the encoding handlers itself and
        // this call is deprecated.
        xmlCleanupCharEncodingHandlers();
#endif
        xmlCleanupParser();
    }
};

// Some of libxml2's errors bypass the parse options: bytes that the document's
// declared encoding can't convert ("encoding error : input conversion failed")
// go to the library's generic error handler, which prints them to standard
// error. The core prints nothing, and the failed load's log line is the one
// report, so for a load the calling thread's handler (the library keeps one per
// thread) is one that drops them; the one before is put back afterwards.
class CXMLQuietErrors {
public:
    CXMLQuietErrors() : m_handler(xmlGenericError), m_context(xmlGenericErrorContext)
    {
        xmlSetGenericErrorFunc(nullptr, &Drop);
    }
    CXMLQuietErrors(const CXMLQuietErrors&) = delete;
    CXMLQuietErrors& operator=(const CXMLQuietErrors&) = delete;
    ~CXMLQuietErrors() { xmlSetGenericErrorFunc(m_context, m_handler); }

private:
    static void Drop(void* /*context*/, const char* /*format*/, ...) {}

    xmlGenericErrorFunc m_handler;
    void* m_context;
};

// The text of the one node that `query` selects, or nothing when the query
// selects no node or more than one. The result and the text copy are released
// before this returns.
std::optional<std::string> QuerySingleText(xmlXPathContext* context, const char* query)
{
    const CXMLXPathObj result(xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(query), context));
    const xmlXPathObject* object = result.Get();
    if (object == nullptr || object->type != XPATH_NODESET || object->nodesetval == nullptr ||
        object->nodesetval->nodeNr != 1) {
        return std::nullopt;
    }
    // For an attribute this yields its value (an empty value gives an empty
    // text), for a text or CDATA node its content.
    const CXMLString text(xmlNodeGetContent(object->nodesetval->nodeTab[0]));
    return text.ToString();
}

bool SectionFitsImage(const BinSection& section, std::uint32_t binSize)
{
    const std::uint64_t limit = binSize;
    // The last data report of a section reads up to a whole payload.
    if (!DataReportsFitImage(section, limit)) {
        return false;
    }
    for (const std::uint32_t address : {section.vidAddr, section.pidAddr, section.checksumAddr}) {
        if (std::uint64_t{address} + kImageFieldBytes > limit) {
            return false;
        }
    }
    if (section.verLen > 0 &&
        std::uint64_t{section.verAddr} + static_cast<std::uint64_t>(section.verLen) > limit) {
        return false;
    }
    return true;
}

// Steps from the parse on; `bytes` is zero-terminated and `size` excludes the zero.
bool ReadDescriptor(const char* bytes, int size, DeviceVariant variant, CDescriptorTable& table,
                    const LogSink& log)
{
    const auto v = static_cast<std::size_t>(variant);

    // The library prints its parse errors unless told not to; the log line below
    // is the one report of a malformed descriptor. No network access either.
    const CXMLDoc doc(xmlReadMemory(bytes, size, nullptr, nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    if (!doc) {
        log(kLogCantParse);
        return false;
    }
    const CXMLXPathCtx context(xmlXPathNewContext(doc.Get()));
    xmlXPathContext* const ctx = context.Get();

    const auto version = QuerySingleText(ctx, kQueryVersion);
    if (!version) {
        log(kLogCantReadVersion);
        return false;
    }
    table.m_strConfigVersion = *version;

    // The device name must be there but is kept nowhere.
    if (!QuerySingleText(ctx, kQueryDeviceName)) {
        log(kLogCantReadDeviceName);
        return false;
    }

    const auto vid = QuerySingleText(ctx, kQueryVid);
    if (!vid) {
        log(kLogCantReadVid);
        return false;
    }
    table.m_nVid[v] = ScanHex0x(*vid).value_or(kIdPreset);

    const auto pid = QuerySingleText(ctx, kQueryPid);
    if (!pid) {
        log(kLogCantReadPid);
        return false;
    }
    table.m_nPid[v] = ScanHex0x(*pid).value_or(kIdPreset);

    const auto blockCount = QuerySingleText(ctx, kQueryBlockCount);
    if (!blockCount) {
        log(kLogCantReadBlockCount);
        return false;
    }
    table.m_nBlockCount[v] = ScanDecimal(*blockCount).value_or(kBlockCountPreset);

    const auto binSize = QuerySingleText(ctx, kQueryBinSize);
    if (!binSize) {
        log(kLogCantReadBinSize);
        return false;
    }
    // No preset here: a size that does not match keeps the earlier value.
    if (const auto scanned = ScanHex0x(*binSize)) {
        table.m_nBinSize[v] = *scanned;
    }

    int sectionCount = 0;
    {
        const CXMLXPathObj count(xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(kQuerySectionCount), ctx));
        if (!count || count.Get()->type != XPATH_NUMBER) {
            log(kLogCantCountSections);
            return false;
        }
        // A count is a whole number from 0 up; the cap keeps the section number
        // within the %d of the queries and log lines.
        const double number = count.Get()->floatval;
        sectionCount = number >= 1 ? static_cast<int>(std::min(number, static_cast<double>(INT_MAX))) : 0;
    }
    if (sectionCount == 0) {
        log(kLogNoSection);
        return false;
    }

    std::vector<BinSection>& sections = table.m_sections[v];
    sections.clear();
    for (int i = 1; i <= sectionCount; ++i) {
        const std::string sectionPath = FormatString(kQuerySectionFormat, i);
        // A text that does not match its pattern leaves the field at 0.
        BinSection section;
        for (const SectionAttribute& attribute : kSectionAttributes) {
            const auto text = QuerySingleText(ctx, (sectionPath + attribute.suffix).c_str());
            if (!text) {
                log(FormatWString(attribute.errorFormat, i));
                return false;
            }
            if (attribute.hexField != nullptr) {
                if (const auto scanned = ScanHex0x(*text)) {
                    section.*attribute.hexField = *scanned;
                }
            } else if (const auto scanned = ScanDecimal(*text)) {
                section.verLen = *scanned;
            }
        }
        if (!SectionFitsImage(section, table.m_nBinSize[v])) {
            log(FormatWString(kLogSectionOutsideBin, i));
            return false;
        }
        sections.push_back(section);
    }

    std::int64_t versionBytes = 0;
    for (const BinSection& section : sections) {
        versionBytes += std::max<std::int32_t>(section.verLen, 0);
    }
    if (versionBytes > kMaxVersionBytes) {
        log(FormatWString(kLogVersionTooLong, static_cast<int>(std::min<std::int64_t>(versionBytes, INT_MAX)),
                          static_cast<int>(kMaxVersionBytes)));
        return false;
    }

    const auto timeout = QuerySingleText(ctx, kQueryTimeout);
    if (!timeout) {
        log(kLogCantReadTimeout);
        return false;
    }
    table.m_nTimeout[v] = ToInt(*timeout);
    if (table.m_nTimeout[v] < kMinTimeoutMs) {
        log(FormatWString(kLogTimeoutClamped, table.m_nTimeout[v], kMinTimeoutMs, kMinTimeoutMs));
        table.m_nTimeout[v] = kMinTimeoutMs;
    }

    const auto retryCount = QuerySingleText(ctx, kQueryRetryCount);
    if (!retryCount) {
        log(kLogCantReadRetryCount);
        return false;
    }
    table.m_nRetryCount[v] = ToInt(*retryCount);
    if (table.m_nRetryCount[v] < kMinRetryCount) {
        log(FormatWString(kLogRetryCountClamped, table.m_nRetryCount[v], kMinRetryCount, kMinRetryCount));
        table.m_nRetryCount[v] = kMinRetryCount;
    }

    // Only variant 0's descriptor carries the instructions the log shows at start;
    // they are optional.
    if (variant != 0) {
        return true;
    }
    const auto message = QuerySingleText(ctx, kQueryStartupMessage);
    if (!message) {
        return true;
    }
    const std::wstring text = ReplaceAll(Utf8ToWide(*message), L"\r\n", L"\n");
    for (const std::wstring& line : SplitString(text, L'\n')) {
        log(line);
    }
    return true;
}

} // namespace

bool LoadDescriptor(const CResourceStore& resources, DeviceVariant variant, CDescriptorTable& table,
                    const LogSink& log)
{
    const std::lock_guard lock(g_loadMutex);

    // A variant outside the table has no descriptor resource.
    const VariantResourceIds* ids = ResourceIdsOf(variant);
    const CResourceStore::Entry* entry = ids != nullptr ? resources.Find(kResourceTypeXml, ids->descriptor) : nullptr;
    if (entry == nullptr) {
        log(kLogCantFindResource);
        return false;
    }
    // The parser takes an int size; a larger resource cannot be handed to it.
    if (!entry->bytes || entry->bytes->size() > static_cast<std::size_t>(INT_MAX)) {
        log(kLogCantLoadResource);
        return false;
    }

    // A zero-terminated copy, so nothing can read past the resource's end even
    // if it were treated as a C string; the parser is given the resource's size.
    const std::span<const std::uint8_t> bytes = *entry->bytes;
    std::vector<char> buffer(bytes.size() + 1, '\0');
    std::copy(bytes.begin(), bytes.end(), buffer.begin());

    // Declared after the buffer and before any handle: the handles go first, then
    // the error handler is put back, then the library's clean-up, then the buffer.
    const CXMLLibraryCleanup cleanup;
    const CXMLQuietErrors quiet;
    return ReadDescriptor(buffer.data(), static_cast<int>(bytes.size()), variant, table, log);
}

} // namespace qx17
