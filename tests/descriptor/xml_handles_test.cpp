// The XML handle wrappers, and a check that a descriptor load gives back every
// block the library allocated for it. The library's allocation hooks count live
// blocks; they are installed during static initialisation, before any test can
// make the library allocate.
#include "descriptor/descriptor.h"
#include "descriptor/xml_handles.h"
#include "test_descriptor_util.h"

#include <libxml/parser.h>
#include <libxml/xmlmemory.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

namespace qx17 {
namespace {

// These tests route libxml2's allocations through counting versions of malloc, realloc, strdup and
// free, so this counter holds the number of library blocks not yet given back. A test notes the
// count as a baseline, lets the library work, and compares the count once the owning objects are
// gone. Comparing with a baseline instead of zero keeps blocks that earlier tests left in the
// library out of the result. The wrapper tests also swap in release functions that record the
// handles they receive. The last test runs whole descriptor loads, successful and failing, through
// the same count.
std::atomic<long> g_liveBlocks{0};

void* CountingMalloc(std::size_t size)
{
    void* block = std::malloc(size);
    if (block != nullptr) {
        ++g_liveBlocks;
    }
    return block;
}

// The count changes just when there was no block before, since realloc then acts as malloc.
// Growing an existing block leaves one live block whether it moves, stays in place or fails,
// because a failed realloc keeps the old block.
void* CountingRealloc(void* block, std::size_t size)
{
    void* resized = std::realloc(block, size);
    if (block == nullptr && resized != nullptr) {
        ++g_liveBlocks;
    }
    return resized;
}

// Null is skipped before counting: freeing it is a legal no-op, and lowering the count for it
// would hide one leaked block.
void CountingFree(void* block)
{
    if (block != nullptr) {
        --g_liveBlocks;
        std::free(block);
    }
}

// Allocates through CountingMalloc so the copy is counted once and a later CountingFree balances
// it. `text` must not be null, because strlen reads it at once.
char* CountingStrdup(const char* text)
{
    const std::size_t size = std::strlen(text) + 1;
    auto* copy = static_cast<char*>(CountingMalloc(size));
    if (copy != nullptr) {
        std::memcpy(copy, text, size);
    }
    return copy;
}

// The arguments are free, malloc, atomic malloc, realloc and strdup, in that order; blocks without
// pointers need no special treatment here, so the malloc hook serves twice. The hooks have to be
// in place before the library's first allocation: a block obtained earlier and freed through
// CountingFree would lower the count without ever having raised it.
const bool g_hooksInstalled =
    xmlGcMemSetup(&CountingFree, &CountingMalloc, &CountingMalloc, &CountingRealloc, &CountingStrdup) == 0;

TEST(XmlMemoryHooks, CountTheLibrarysBlocks)
{
    // Without this the leak checks below would pass vacuously.
    ASSERT_TRUE(g_hooksInstalled);
    const long baseline = g_liveBlocks;
    const std::string xml = test::ShippedDescriptor(0);
    xmlDoc* doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr, 0);
    ASSERT_NE(doc, nullptr);
    // A parsed tree has to raise the count, which proves that the hooks are really reached and not
    // just accepted.
    EXPECT_GT(g_liveBlocks.load(), baseline);
    xmlFreeDoc(doc);
    // Parsing can set up global library state that xmlFreeDoc does not touch. Releasing it here
    // keeps it from looking like a leak in the comparison below.
    xmlCleanupParser();
    EXPECT_EQ(g_liveBlocks.load(), baseline);
}

// The checks run at compile time, so a violation stops the build. A copied wrapper would make two
// destructors release one handle. The virtual destructor lets a wrapper be deleted through its
// base type.
TEST(XmlHandles, WrappersCannotBeCopiedOrMoved)
{
    static_assert(!std::is_copy_constructible_v<CXMLDoc> && !std::is_copy_assignable_v<CXMLDoc>);
    static_assert(!std::is_move_constructible_v<CXMLDoc> && !std::is_move_assignable_v<CXMLDoc>);
    static_assert(!std::is_copy_constructible_v<CXMLString> && !std::is_move_constructible_v<CXMLString>);
    static_assert(!std::is_copy_constructible_v<CXMLXPathCtx> && !std::is_move_constructible_v<CXMLXPathCtx>);
    static_assert(!std::is_copy_constructible_v<CXMLXPathObj> && !std::is_move_constructible_v<CXMLXPathObj>);
    static_assert(std::has_virtual_destructor_v<CXMLObj<xmlDoc*>>);
    static_assert(std::is_base_of_v<CXMLObj<unsigned char*>, CXMLString>);
}

std::vector<int*> g_released;
// Records the handle without freeing it, since the test passes the address of a local variable.
void RecordRelease(int* handle)
{
    g_released.push_back(handle);
}

TEST(XmlHandles, DestructorReleasesOnceAlsoANullHandle)
{
    g_released.clear();
    int value = 0;
    {
        const CXMLObj<int*> owner(&value, &RecordRelease);
        EXPECT_EQ(owner.Get(), &value);
        EXPECT_TRUE(g_released.empty());
    }
    { const CXMLObj<int*> empty(nullptr, &RecordRelease); }
    // The null handle is in the list too: the wrapper calls its release function without testing
    // the handle, so a function passed to CXMLObj has to accept null.
    EXPECT_EQ(g_released, (std::vector<int*>{&value, nullptr}));

    // A document wrapper from a failed parse is destroyed without effect.
    const long baseline = g_liveBlocks;
    {
        // A lone "<" is no document, so the parser returns null; the two flags keep its error
        // messages out of the test output.
        const CXMLDoc doc(xmlReadMemory("<", 1, nullptr, nullptr, XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
        EXPECT_FALSE(doc);
    }
    { const CXMLXPathCtx context(nullptr); }
    { const CXMLXPathObj result(nullptr); }
    { const CXMLString text(nullptr); }
    xmlCleanupParser();
    EXPECT_EQ(g_liveBlocks.load(), baseline);
}

std::vector<void*> g_hookFreed;
// Passes the block on to CountingFree, so the live count stays right while this hook is in place.
void RecordingFree(void* block)
{
    g_hookFreed.push_back(block);
    CountingFree(block);
}

TEST(XmlHandles, StringIsReleasedThroughTheHookInPlaceAtItsEnd)
{
    const long baseline = g_liveBlocks;
    g_hookFreed.clear();
    {
        const CXMLString text(xmlStrdup(reinterpret_cast<const xmlChar*>("Velto 25")));
        EXPECT_EQ(text.ToString(), "Velto 25");
        // xmlStrdup makes exactly one allocation, and the wrapper adds none of its own through the
        // library.
        EXPECT_EQ(g_liveBlocks.load(), baseline + 1);
        // Swapped after the wrapper was made: the wrapper must use this one.
        xmlFree = &RecordingFree;
        EXPECT_TRUE(g_hookFreed.empty());
    }
    // Put back before the checks, so that blocks freed by later tests are not recorded here.
    xmlFree = &CountingFree;
    EXPECT_EQ(g_hookFreed.size(), 1u);
    EXPECT_EQ(g_liveBlocks.load(), baseline);
}

// Every document a load may meet, good or bad; each must leave the library
// holding nothing that the load obtained.
TEST(LoadDescriptor, GivesBackEveryLibraryBlockOnEveryPath)
{
    ASSERT_TRUE(g_hooksInstalled);
    using test::Edit;
    using test::Erase;
    const std::string v0 = test::ShippedDescriptor(0);
    const std::string v1 = test::ShippedDescriptor(1);
    // Includes the first attribute so that Edit finds exactly one match; the element name alone
    // could also match a closing tag or a longer name.
    const std::string section = "<section binStartAddr=\"0x000000\"";
    // Each row changes a shipped text in one respect, and `result` is what the load has to return.
    // For example, "section outside the image" raises the section size to 0x20010 while the bin
    // stays at 0x20000, so the section ends 16 bytes too far and the load fails. "clamped values"
    // shows that a timeout of 5 and an unreadable retry count do not fail it.
    const struct {
        const char* name;
        std::string xml;
        DeviceVariant variant;
        bool result;
    } cases[] = {
        {"shipped variant 0", v0, 0, true},
        {"shipped variant 1", v1, 1, true},
        {"malformed", Erase(v0, "</UpdaterInfo>"), 0, false},
        {"empty", "", 0, false},
        {"version missing", Erase(v0, " version=\"1.26\""), 0, false},
        {"deviceName empty", Edit(v0, "<deviceName>Velto 25</deviceName>", "<deviceName/>"), 0, false},
        {"vid twice", Edit(v1, "<vid>0x1209</vid>", "<vid>0x1209</vid><vid>0x1</vid>"), 1, false},
        {"blockCount missing", Erase(v1, "<blockCount>64</blockCount>"), 1, false},
        {"bin size missing", Edit(v1, "<bin size=\"0x20000\">", "<bin>"), 1, false},
        {"no section", Edit(v1, section, "<notASection binStartAddr=\"0x000000\""), 1, false},
        {"second section lacks verAddr",
         Edit(v1, "</bin>", "<section binStartAddr=\"0x0\" size=\"0x10\" mcuStartAddr=\"0x0\" vidAddr=\"0x0\" verLen=\"1\" "
                            "pidAddr=\"0x0\" checksumAddr=\"0x0\"/></bin>"),
         1, false},
        {"section outside the image", Edit(v1, "size=\"0x20000\" mcuStartAddr", "size=\"0x20010\" mcuStartAddr"), 1, false},
        {"version too long", Edit(v1, "verLen=\"2\"", "verLen=\"30\""), 1, false},
        {"timeout twice", Edit(v1, "<timeout>3000</timeout>", "<timeout>3000</timeout><timeout>1</timeout>"), 1, false},
        {"retryCount missing", Erase(v0, "<retryCount>3</retryCount>"), 0, false},
        {"clamped values", Edit(Edit(v1, "<timeout>3000", "<timeout>5"), "<retryCount>3", "<retryCount>x"), 1, true},
        {"no startup message", Edit(Edit(v0, "<startupMessage>", "<note>"), "</startupMessage>", "</note>"), 0, true},
        {"mixed startup message", Edit(v0, "<startupMessage><![CDATA[", "<startupMessage>x<![CDATA["), 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken anew for each row, so a leak in one row is not reported again by those after it.
        const long baseline = g_liveBlocks;
        CDescriptorTable table;
        const test::LoadRun run = test::LoadText(c.xml, c.variant, table);
        EXPECT_EQ(run.result, c.result);
        // The table and the run are still alive here, so the check also shows that a loaded table
        // holds on to no library block.
        EXPECT_EQ(g_liveBlocks.load(), baseline);
    }
}

} // namespace
} // namespace qx17
