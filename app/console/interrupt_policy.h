// What a termination signal (Ctrl-C, a session that ends) does to the console
// program, depending on what it is doing. The program tells the policy its
// stage; the policy asks the ending rule (app/dialog/ending_rule.h) what the signal
// does there and carries the answer out: during an update the program
// finishes it and then ends; outside one it ends at once, or, where it waits
// for a controller, stops waiting.
#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "app/dialog/ending_rule.h"
#include "hid/hid_platform.h"

namespace qx17 {

class CInterruptPolicy {
public:
    enum class Stage {
        EndAtOnce,    // start-up, "Connect", listing: a signal ends the program
        FinishUpdate, // an update runs: it is finished, then the program ends
        FinishUnit,   // a station's unit is under way: it is finished, then the station ends
        Waiting,      // waiting on a bus watch: the wait is cancelled
        FinishUnits,  // several units are under way side by side, perhaps while
                      // more are waited for on a bus watch: the wait is
                      // cancelled, no unit starts any more, and every running
                      // one is finished before the program ends
    };

    struct Actions {
        // Ends the program now; called with the policy's lock held, so that
        // nothing can start an update meanwhile. Must not return.
        std::function<void(int signal)> endAtOnce;
        // Writes the one line that says the signal was taken note of.
        std::function<void(const std::string& line)> note;
    };

    explicit CInterruptPolicy(Actions actions) : m_actions(std::move(actions)) {}

    // From the signal thread. The first signal is kept; later ones change nothing.
    void OnSignal(int signal);

    // Moves to `stage` (with `watch` for Waiting or FinishUnits, which must
    // live until the next Enter). Returns false when a signal has come before, in which case
    // the caller must end instead of going on; with EndAtOnce the program
    // ends here then.
    bool Enter(Stage stage, IHidBusWatch* watch = nullptr);

    // The run is over and only its output is left to write: from now on a
    // signal ends the program at once (with what the readers have taken). A
    // signal that came before is not carried out again: the program ends with
    // the run's own status.
    void Leaving();

    // The signal that came, or 0.
    int Signal() const;

private:
    mutable std::mutex m_mutex;
    Actions m_actions;
    Stage m_stage = Stage::EndAtOnce;
    IHidBusWatch* m_watch = nullptr;
    int m_signal = 0;
    bool m_bNoted = false;
};

} // namespace qx17
