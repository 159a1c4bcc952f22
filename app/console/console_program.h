// qx17-updater-cli's runs: one update (optionally after waiting for the
// controller), a listing of the controllers present, or a station that updates
// unit after unit. Everything here is portable; the terminal and the signals
// come through terminal.h.
#pragma once

#include <cstdio>
#include <string>

#include "app/console/command_line.h"
#include "app/console/interrupt_policy.h"

#include <nlohmann/json.hpp>

namespace qx17 {

// Exit statuses; the help text and the README list them.
enum ExitStatus : int {
    kExitCompleted = 0,
    kExitUpdateFailed = 1,
    kExitUsage = 2,
    kExitNoDevice = 3,
    kExitNotInUpgradeMode = 4,
    kExitUpdateNotPossible = 5,
    kExitDeclined = 6,
};

extern const char* const kConsoleUsage;

class CJsonLines;

// Runs the program for `line` (already parsed, without an error). `json` is
// null unless --json was given. The policy must be the one the signals reach.
// `statusLine`: standard error can redraw the bar in place where it is a terminal.
int RunConsoleProgram(const CommandLine& line, CInterruptPolicy& policy, CJsonLines* json, bool statusLine);

// Reports a mistake in the command line or the settings: one line on standard
// error, or with JSON an error object and the outcome. Returns kExitUsage.
int ReportUsageError(const std::string& message, CJsonLines* json, const char* kind = "usage");

// The result object of a run that ended as `status` with `exitStatus`, with
// every field of the schema (null where it does not apply).
nlohmann::ordered_json ResultJson(const std::string& status, int exitStatus);

} // namespace qx17
