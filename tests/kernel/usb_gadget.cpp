#include "tests/kernel/usb_gadget.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "hid/linux/unique_fd.h"

namespace qx17 {

namespace {

namespace fs = std::filesystem;

constexpr const char* kGadgetRoot = "/sys/kernel/config/usb_gadget";
constexpr const char* kUdcClass = "/sys/class/udc";
constexpr const char* kFunction = "functions/hid.usb0";
constexpr const char* kConfig = "configs/c.1";
// US English, the one language the strings are given in.
constexpr const char* kStrings = "strings/0x409";

std::string Hex4(std::uint16_t value)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%04x", value);
    return text;
}

// A UDC takes a gadget by a write of its name to the gadget's UDC file, and
// lets it go by a write of an empty line.
bool WriteUdc(const fs::path& root, const std::string& name, int& error)
{
    const CUniqueFd fd(::open((root / "UDC").c_str(), O_WRONLY | O_CLOEXEC));
    if (!fd.IsValid()) {
        error = errno;
        return false;
    }
    const std::string line = name + "\n";
    if (::write(fd.Get(), line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
        error = errno;
        return false;
    }
    return true;
}

// Everything below the gadget's folder, in the order configfs lets it go: the
// device off its UDC, the function's link out of each configuration, then
// each folder made, deepest first. Attribute files go with their folders.
void TakeDown(const fs::path& root)
{
    std::error_code ignored;
    int error = 0;
    WriteUdc(root, "", error);
    for (const fs::directory_entry& config : fs::directory_iterator(root / "configs", ignored)) {
        for (const fs::directory_entry& entry : fs::directory_iterator(config.path(), ignored)) {
            if (entry.is_symlink(ignored))
                fs::remove(entry.path(), ignored);
        }
        for (const fs::directory_entry& strings : fs::directory_iterator(config.path() / "strings", ignored))
            fs::remove(strings.path(), ignored);
        fs::remove(config.path(), ignored);
    }
    for (const char* group : {"functions", "strings"}) {
        for (const fs::directory_entry& entry : fs::directory_iterator(root / group, ignored))
            fs::remove(entry.path(), ignored);
    }
    fs::remove(root, ignored);
}

} // namespace

CUsbGadget::CUsbGadget(const std::string& name, std::span<const std::uint8_t> reportDescriptor,
                       std::uint16_t reportLength)
    : m_strRoot(std::string(kGadgetRoot) + "/" + name)
{
    std::error_code error;
    if (!fs::is_directory(kGadgetRoot, error)) {
        m_strError = std::string(kGadgetRoot) + " is missing: configfs must be mounted and libcomposite loaded";
        return;
    }
    if (!Make("") || !Make(kStrings) || !Make(kConfig) || !Make(std::string(kConfig) + "/" + kStrings)
        || !Make(kFunction))
        return;
    // Full speed, as the controller's boot loader runs: dummy_hcd would
    // otherwise connect it at high speed.
    if (!Put("max_speed", "full-speed") || !Put("bcdDevice", "0x0100") || !Put("bcdUSB", "0x0200")
        || !Put(std::string(kConfig) + "/MaxPower", "100")
        || !Put(std::string(kConfig) + "/" + kStrings + "/configuration", "boot loader")
        || !Put(std::string(kFunction) + "/protocol", "0") || !Put(std::string(kFunction) + "/subclass", "0")
        || !Put(std::string(kFunction) + "/report_length", std::to_string(reportLength))
        || !PutBytes(std::string(kFunction) + "/report_desc",
                std::span<const char>(reinterpret_cast<const char*>(reportDescriptor.data()), reportDescriptor.size()))
        || !Link(m_strRoot + "/" + kFunction, std::string(kConfig) + "/hid.usb0"))
        return;
    m_bMade = true;
}

CUsbGadget::~CUsbGadget()
{
    std::error_code error;
    if (fs::exists(m_strRoot, error))
        TakeDown(m_strRoot);
}

bool CUsbGadget::Make(const std::string& relative)
{
    const std::string path = relative.empty() ? m_strRoot : m_strRoot + "/" + relative;
    if (::mkdir(path.c_str(), 0755) != 0) {
        m_strError = "mkdir " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool CUsbGadget::PutBytes(const std::string& relative, std::span<const char> bytes)
{
    const std::string path = m_strRoot + "/" + relative;
    const CUniqueFd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
    // configfs takes an attribute's value in one write.
    if (!fd.IsValid() || ::write(fd.Get(), bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        m_strError = "write " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool CUsbGadget::Put(const std::string& relative, const std::string& text)
{
    return PutBytes(relative, std::span<const char>(text.data(), text.size()));
}

bool CUsbGadget::Link(const std::string& target, const std::string& link)
{
    const std::string path = m_strRoot + "/" + link;
    if (::symlink(target.c_str(), path.c_str()) != 0) {
        m_strError = "symlink " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool CUsbGadget::Bind(const UsbGadgetIdentity& identity, const std::string& udc)
{
    if (!m_bMade || m_bBound) {
        m_strError = m_bBound ? "the gadget is bound already" : "the gadget was not made";
        return false;
    }
    // An empty string would still give the device a string descriptor; no
    // serial number is no file written.
    if (!Put("idVendor", Hex4(identity.vendorId)) || !Put("idProduct", Hex4(identity.productId))
        || !Put(std::string(kStrings) + "/manufacturer", identity.manufacturer)
        || !Put(std::string(kStrings) + "/product", identity.product)
        || (!identity.serialNumber.empty() && !Put(std::string(kStrings) + "/serialnumber", identity.serialNumber)))
        return false;

    std::vector<std::string> candidates;
    if (!udc.empty()) {
        candidates.push_back(udc);
    } else {
        std::error_code ignored;
        for (const fs::directory_entry& entry : fs::directory_iterator(kUdcClass, ignored))
            candidates.push_back(entry.path().filename().string());
        std::sort(candidates.begin(), candidates.end());
        if (candidates.empty()) {
            m_strError = std::string("no UDC under ") + kUdcClass + ": is dummy_hcd loaded?";
            return false;
        }
    }
    // Another controller may take a free UDC between a look and a write; the
    // write is the test, and a taken one answers EBUSY.
    int error = 0;
    for (const std::string& name : candidates) {
        if (WriteUdc(m_strRoot, name, error)) {
            m_bBound = true;
            m_strUdc = name;
            return true;
        }
    }
    m_strError = "no UDC took the gadget (" + (udc.empty() ? std::string("tried every one") : udc) + "): "
        + std::strerror(error);
    return false;
}

bool CUsbGadget::Unbind()
{
    if (!m_bBound)
        return true;
    int error = 0;
    m_bBound = false;
    if (!WriteUdc(m_strRoot, "", error)) {
        m_strError = std::string("unbind: ") + std::strerror(error);
        return false;
    }
    return true;
}

std::string CUsbGadget::HidgNode() const
{
    // "major:minor"; the function's node is named for its minor.
    std::ifstream in(m_strRoot + "/" + kFunction + "/dev");
    std::string text;
    std::getline(in, text);
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos)
        return {};
    return "/dev/hidg" + text.substr(colon + 1);
}

void CUsbGadget::RemoveLeftovers(const std::string& prefix)
{
    std::error_code ignored;
    for (const fs::directory_entry& entry : fs::directory_iterator(kGadgetRoot, ignored)) {
        const std::string name = entry.path().filename().string();
        if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0)
            continue;
        const std::string pid = name.substr(prefix.size());
        if (!std::all_of(pid.begin(), pid.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        if (!fs::exists("/proc/" + pid, ignored))
            TakeDown(entry.path());
    }
}

} // namespace qx17
