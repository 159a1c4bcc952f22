// The log list's context menu: "Copy log" puts the support log on the
// clipboard, "Save log…" writes it to a file that the person picks. These are
// the system's parts of the two commands; the window decides when they run
// and what it tells the person when one fails.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "app/win32/win32_api.h"

namespace qx17 {

enum class LogCommand { None, Copy, Save };

// Shows the menu for `list` and returns the command chosen, None when the
// menu was dismissed. `position` is WM_CONTEXTMENU's: the screen point of a
// right-click, or -1, -1 when the keyboard asked for the menu, which then
// opens at the list's selected line.
LogCommand TrackLogMenu(HWND owner, HWND list, LPARAM position);

// The log's lines (UTF-8, each ending in '\n') as Windows text: wide, with
// CR LF line ends.
std::wstring WindowsText(const std::string& lines);

// Puts `text` on the clipboard as CF_UNICODETEXT, with `owner` as the
// clipboard's owner. Returns false with the system's reason in `error` when
// the clipboard could not be opened or filled; the clipboard is then left as
// it was, or empty.
bool PutOnClipboard(HWND owner, const std::wstring& text, std::wstring& error);

// Asks with the system's Save dialog where the log goes, offering
// "qx17-updater-log.txt" and asking before an existing file is replaced.
// Returns the path chosen, or nothing when the person cancelled or the dialog
// could not be shown; in that case `error` holds the reason.
std::optional<std::filesystem::path> AskLogFile(HWND owner, std::wstring& error);

// Why Windows would not write a file at `path` under that name, although a
// write there would seem to succeed: a name it keeps for a device ("NUL",
// "COM1.txt"), a dot or space at the end of the name (which it drops), a colon
// after the drive (an alternate stream of another file). Empty when the name
// is a plain file's.
std::wstring LogFileNameProblem(const std::filesystem::path& path);

// The reason to give for a failed write to `path`: `systemReason`, unless
// the path is longer than the programs' file calls take, which the system's
// own reason ("No such file or directory") does not say.
std::wstring LogFileWriteReason(const std::filesystem::path& path, const std::wstring& systemReason);

} // namespace qx17
