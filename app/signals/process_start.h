// What a program does first, before it opens any file or starts any thread;
// one implementation per platform (posix/, windows/).
#pragma once

namespace qx17 {

// Call as the first thing in main.
// - The standard descriptors 0, 1 and 2 are open: one that was closed (a
//   service manager or a script that ran the program with ">&-") is opened on
//   the null device. Otherwise the next file the program opens would take its
//   number, and the log meant for standard output would be written into a
//   record file, or as output reports into a controller's node.
// - A reader that goes away (a closed pipe) is an error on the write, not the
//   end of the program: an update must never be cut off by its own output.
// - The signals that ask a program to end are blocked until a
//   CTerminationSignals takes them, so that none can end the program before
//   it has decided what a signal means; one that comes meanwhile waits.
void PrepareProcess();

} // namespace qx17
