// CControllerProcess: qx17-uhid-controller running as a child process of a
// test, so that the controller and the updater's link meet only through the
// kernel, as two programs on one machine would.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "hid/linux/unique_fd.h"

namespace qx17 {

class CControllerProcess {
public:
    // Starts `program` with `arguments` (and --stop-on-eof, so that the child
    // ends with this object or with the test process). Started() tells whether
    // the fork and exec worked.
    CControllerProcess(const std::string& program, const std::vector<std::string>& arguments);
    // Ends the child if Finish() was not called, killing it if it lingers.
    ~CControllerProcess();
    CControllerProcess(const CControllerProcess&) = delete;
    CControllerProcess& operator=(const CControllerProcess&) = delete;

    bool Started() const { return m_pid > 0; }
    // Waits for the "ready" line that the controller prints once the kernel has
    // started its device. False when the child ended or the limit passed first.
    bool WaitReady(std::chrono::milliseconds limit);
    // Closes the child's input, which ends it, and waits for it. Returns its exit
    // status, or -1 when it was killed by a signal or could not be waited for.
    int Finish();

private:
    pid_t m_pid = -1;
    CUniqueFd m_toChild;
    CUniqueFd m_fromChild;
    std::string m_strOutput;
};

// The controller program: $QX17_UHID_CONTROLLER, else qx17-uhid-controller next
// to the running program, else the name alone (found through PATH).
std::string ControllerProgramPath();

} // namespace qx17
