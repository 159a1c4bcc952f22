// The line that says which controller "Connect" reached, before anything is
// erased: the console program's standard error and the windows' logs give the
// same words, so that an operator with several units on a hub knows which one
// is about to be updated.
#pragma once

#include <string>
#include <string_view>

namespace qx17 {

// How the firmware the program carries stands to the controller's.
enum class CarriedFirmware { Unknown, Newer, Same, Older };

// Compares two version texts of the form "01.26" (hexadecimal bytes between
// dots, as the controller and the image give them) byte by byte; Unknown when
// either is not of that form or they differ in length.
CarriedFirmware CompareFirmware(std::string_view carried, std::string_view current);
// "newer", "same", "older" (JSON's words); empty for Unknown.
std::string_view CarriedWord(CarriedFirmware carried);

struct ControllerNames {
    std::string serial; // empty where the platform does not know it
    std::string port;
    std::string node;   // the device node, on Windows the device path
};

// "Controller: serial SIM0001, port 1-1.2, device /dev/hidraw3, version 01.25
// (this updater carries 01.26: newer)", with what the device and the system
// said as they said it: escape it (ShownSafely) where it is shown. What is
// unknown says so; the part in brackets is left out where `carried` is empty.
std::string ControllerLine(const ControllerNames& names, std::string_view version, std::string_view carried);

} // namespace qx17
