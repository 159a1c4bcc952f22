// Report lengths and framing read from report descriptors, as the Windows HID
// capabilities would state them.
#include <gtest/gtest.h>

#include <ostream>

#include <vector>

#include "hid/linux/report_descriptor.h"

namespace qx17 {
namespace {

struct DescriptorCase {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::optional<ReportDescriptorLayout> expected; // nullopt: refused
};

void PrintTo(const DescriptorCase& c, std::ostream* os) { *os << c.name; }

ReportDescriptorLayout Layout(bool ids, std::uint16_t input, std::uint16_t output)
{
    return ReportDescriptorLayout{ids, HidCaps{input, output}};
}

std::vector<DescriptorCase> Cases()
{
    return {
        {"VendorPage32InOutWithoutIds",
         {0x06, 0x00, 0xFF,       // Usage Page (vendor 0xFF00)
          0x09, 0x01,             // Usage (1)
          0xA1, 0x01,             // Collection (Application)
          0x15, 0x00,             //   Logical Minimum (0)
          0x26, 0xFF, 0x00,       //   Logical Maximum (255)
          0x75, 0x08,             //   Report Size (8)
          0x95, 0x20,             //   Report Count (32)
          0x09, 0x01, 0x81, 0x02, //   Usage, Input (Data, Var, Abs)
          0x09, 0x02, 0x91, 0x02, //   Usage, Output (Data, Var, Abs)
          0xC0},                  // End Collection
         Layout(false, 33, 33)},
        {"VendorPage63WithReportId",
         {0x06, 0xA0, 0xFF, 0x09, 0x01, 0xA1, 0x01,
          0x85, 0x01,             //   Report ID (1)
          0x75, 0x08, 0x95, 0x3F, //   Report Size (8), Report Count (63)
          0x09, 0x01, 0x81, 0x02, 0x09, 0x02, 0x91, 0x02, 0xC0},
         Layout(true, 64, 64)},
        {"KeyboardConsumerAndVendorReports",
         {0x05, 0x01, 0x09, 0x06, 0xA1, 0x01,
          0x85, 0x01,                   // Report ID (1): keyboard
          0x05, 0x07, 0x19, 0xE0, 0x29, 0xE7, 0x15, 0x00, 0x25, 0x01,
          0x75, 0x01, 0x95, 0x08, 0x81, 0x02, // 8 modifier bits
          0x75, 0x08, 0x95, 0x01, 0x81, 0x01, // reserved byte (constant)
          0x75, 0x08, 0x95, 0x06, 0x81, 0x00, // 6 key codes
          0x05, 0x08, 0x75, 0x01, 0x95, 0x05, 0x91, 0x02, // 5 LEDs
          0x75, 0x03, 0x95, 0x01, 0x91, 0x01,             // LED padding
          0xC0,
          0x05, 0x0C, 0x09, 0x01, 0xA1, 0x01,
          0x85, 0x02,                   // Report ID (2): consumer control
          0x75, 0x10, 0x95, 0x01, 0x81, 0x00, 0xC0,
          0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01,
          0x85, 0x03,                   // Report ID (3): vendor, 20 in and 40 out
          0x75, 0x08, 0x95, 0x14, 0x81, 0x02,
          0x96, 0x28, 0x00, 0x91, 0x02, // Report Count (40) in two bytes
          0xB1, 0x02,                   // a Feature item is not counted
          0xC0},
         Layout(true, 21, 41)},
        {"BitsRoundUpToBytes",
         {0x75, 0x01, 0x95, 0x03, 0x81, 0x02, 0x75, 0x05, 0x95, 0x01, 0x81, 0x02, 0x75, 0x01, 0x81, 0x02},
         Layout(false, 3, 0)},
        {"PushAndPopRestoreTheGlobals",
         {0x75, 0x08, 0x95, 0x20, 0xA4,  // Report Size 8, Count 32, Push
          0x75, 0x10, 0x95, 0x01, 0x81, 0x02, // 16 bits in
          0xB4, 0x91, 0x02},             // Pop, 32 bytes out
         Layout(false, 3, 33)},
        {"LongItemIsSkipped",
         {0xFE, 0x03, 0x10, 0x81, 0x02, 0xFF, 0x75, 0x08, 0x95, 0x04, 0x81, 0x02},
         Layout(false, 5, 0)},
        {"FourByteData", {0x77, 0x08, 0x00, 0x00, 0x00, 0x97, 0x02, 0x00, 0x00, 0x00, 0x91, 0x02}, Layout(false, 0, 3)},
        {"Empty", {}, Layout(false, 0, 0)},
        {"ItemCutShort", {0x75, 0x08, 0x96, 0x20}, std::nullopt},
        {"LongItemCutShort", {0xFE, 0x05, 0x10, 0x00}, std::nullopt},
        {"PopWithoutPush", {0xB4}, std::nullopt},
        {"ReportTooLong", {0x77, 0xFF, 0xFF, 0xFF, 0xFF, 0x97, 0xFF, 0xFF, 0xFF, 0xFF, 0x81, 0x02}, std::nullopt},
        {"ReportsAddUpTooLong", {0x75, 0x08, 0x96, 0xFF, 0x7F, 0x81, 0x02, 0x81, 0x02, 0x81, 0x02}, std::nullopt},
    };
}

class ReportDescriptorTable : public testing::TestWithParam<DescriptorCase> {};

TEST_P(ReportDescriptorTable, GivesLengthsAndFraming)
{
    const DescriptorCase& c = GetParam();
    const std::optional<ReportDescriptorLayout> layout = ParseReportDescriptor(c.bytes);
    ASSERT_EQ(layout.has_value(), c.expected.has_value());
    if (!layout)
        return;
    EXPECT_EQ(layout->usesReportIds, c.expected->usesReportIds);
    EXPECT_EQ(layout->caps.inputReportByteLength, c.expected->caps.inputReportByteLength);
    EXPECT_EQ(layout->caps.outputReportByteLength, c.expected->caps.outputReportByteLength);
}

INSTANTIATE_TEST_SUITE_P(Table, ReportDescriptorTable, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<DescriptorCase>& param) { return std::string(param.param.name); });

} // namespace
} // namespace qx17
