// The Windows headers as the window's code includes them. They define
// MessageBox, IDOK and IDCANCEL as macros, names that the window port uses for
// its own operation and constants (with the same values); the code here calls
// MessageBoxW by its own name and uses the port's constants.
#pragma once

#include <windows.h>

#include <commctrl.h>
#include <shellapi.h>

#undef MessageBox
#undef IDOK
#undef IDCANCEL
