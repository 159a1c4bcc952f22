// CQX17UpdaterApp: what every front end does before its window opens. It holds
// the program's arguments, picks the device link from the environment and starts
// the dialog; the front end builds the window, runs it until it closes, and the
// program ends with it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/assembly/platform_choice.h"
#include "app/dialog/updater_dialog.h"

namespace qx17 {

class CQX17UpdaterApp {
public:
    // `args` as the program received them, argv[0] first.
    explicit CQX17UpdaterApp(std::vector<std::string> args);

    // Picks the HID platform (QX17_DEVICE, QX17_SIM_SCRIPT). Returns false, with
    // the reason in `error`, for a setting that names no usable platform; the
    // program must not open its window then.
    bool InitInstance(std::string& error);

    // The platform InitInstance picked; null before it succeeded.
    const std::shared_ptr<IHidPlatform>& Platform() const { return m_choice.platform; }
    bool Simulated() const { return m_choice.simulated; }

    // Start-up of `dialog` with the program's arguments, told whether the link
    // is simulated. Returns OnInitDialog's result.
    bool StartDialog(CQX17UpdaterDlg& dialog) const;
    // The same for a session that no dialog shows. Returns its StartUp's result.
    bool StartSession(CUpdateSession& session) const;

private:
    std::vector<std::string> m_args;
    HidPlatformChoice m_choice;
};

} // namespace qx17
