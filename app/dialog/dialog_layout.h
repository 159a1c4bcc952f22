// The updater's main dialog (template 102) as data: its size, caption and
// font, and each control in template order, which is also the tab order, with
// its kind, text, rectangle in dialog units, first state and the style facts a
// front end draws it by. The Qt window creates and places its controls from
// this table, and the console program takes the caption its boxes carry
// before start-up from it. Windows reads the resource script
// (app/win32/qx17-updater.rc.in) itself; a test holds that script to this
// table, so that a control moved in one place only fails.
#pragma once

#include <array>
#include <cstddef>
#include <stdexcept>
#include <string_view>

#include "app/dialog/window_port.h"

namespace qx17 {

// A rectangle in dialog units: across in quarters of the dialog font's average
// character width, down in eighths of its height.
struct DialogUnitRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    constexpr int Right() const { return x + width; }
    constexpr int Bottom() const { return y + height; }
    bool operator==(const DialogUnitRect&) const = default;
};

enum class ControlKind {
    ListBox,     // "ListBox"
    PushButton,  // "Button" with BS_PUSHBUTTON
    ProgressBar, // "msctls_progress32"
    Static,      // "Static": a text that takes no input
};

// How a control looks and takes input beyond its kind; the template's style
// names beside each. Whatever is not set here the control does not have.
struct ControlStyle {
    bool tabStop = false;          // WS_TABSTOP: Tab stops at it and it takes the focus
    bool group = false;            // WS_GROUP: it starts a group for the arrow keys
    bool border = false;           // WS_BORDER: a thin line around it
    bool verticalScroll = false;   // WS_VSCROLL: a scroll bar, shown once the content is taller
    bool horizontalScroll = false; // WS_HSCROLL: likewise across
    bool notify = false;           // LBS_NOTIFY: the list tells the dialog of clicks
    bool noIntegralHeight = false; // LBS_NOINTEGRALHEIGHT: the list keeps its height, whole lines or not
    bool centreText = false;       // SS_CENTER: the text centred across
    bool centreVertically = false; // SS_CENTERIMAGE: the text centred down
    bool staticEdge = false;       // WS_EX_STATICEDGE: a sunken edge, for a control that takes no input
};

struct ControlLayout {
    ControlId id = IDC_LIST_LOG;
    // The ID's name, as the resource script's header spells it after its
    // "QX17_" prefix and as the Qt window names the control.
    std::string_view name;
    ControlKind kind = ControlKind::Static;
    std::wstring_view text;
    DialogUnitRect rect;
    bool enabled = true;
    bool visible = true;
    ControlStyle style;
};

struct DialogLayout {
    int templateId = 0;
    std::wstring_view caption;
    // Width and height of the client area in dialog units.
    int width = 0;
    int height = 0;
    // The font the dialog units are measured in; where it is missing the
    // system's dialog font takes its place, as it does for the Qt window.
    int fontPoints = 0;
    std::wstring_view fontFace;
};

inline constexpr DialogLayout kMainDialog{
    .templateId = IDD_QX17UPDATER_DIALOG,
    .caption = L"Updater",
    .width = 372,
    .height = 191,
    .fontPoints = 8,
    .fontFace = L"MS Shell Dlg",
};

// In template order. "Connect" comes last although it sits left of "Update":
// Tab goes from the log to "Update" first.
inline constexpr std::array kMainDialogControls{
    ControlLayout{
        .id = IDC_LIST_LOG,
        .name = "IDC_LIST_LOG",
        .kind = ControlKind::ListBox,
        .text = L"",
        .rect = {7, 7, 358, 160},
        .style = {.tabStop = true, .border = true, .verticalScroll = true, .notify = true, .noIntegralHeight = true},
    },
    ControlLayout{
        .id = IDC_BTN_UPDATE,
        .name = "IDC_BTN_UPDATE",
        .kind = ControlKind::PushButton,
        .text = L"Update",
        .rect = {60, 170, 50, 14},
        // Only a connected controller makes an update possible.
        .enabled = false,
        .style = {.tabStop = true},
    },
    ControlLayout{
        .id = IDC_PROGRESS,
        .name = "IDC_PROGRESS",
        .kind = ControlKind::ProgressBar,
        .text = L"",
        .rect = {113, 170, 199, 14},
        .style = {.border = true},
    },
    ControlLayout{
        .id = IDC_STATIC_TIME,
        .name = "IDC_STATIC_TIME",
        .kind = ControlKind::Static,
        .text = L"00:00",
        .rect = {315, 170, 50, 14},
        .style = {.group = true, .centreText = true, .centreVertically = true, .staticEdge = true},
    },
    ControlLayout{
        .id = IDC_BTN_CONNECT,
        .name = "IDC_BTN_CONNECT",
        .kind = ControlKind::PushButton,
        .text = L"Connect",
        .rect = {7, 170, 50, 14},
        .style = {.tabStop = true},
    },
};

// The range a progress bar starts with; the template sets none of its own.
inline constexpr int kProgressInitialLow = 0;
inline constexpr int kProgressInitialHigh = 100;

// The control with that ID. Every ControlId is in the table; in a constant
// expression a missing one does not compile, at run time it throws
// std::out_of_range.
constexpr const ControlLayout& MainDialogControl(ControlId id)
{
    for (const ControlLayout& control : kMainDialogControls) {
        if (control.id == id)
            return control;
    }
    throw std::out_of_range("no control with that ID in the main dialog");
}

namespace dialog_layout_detail {

constexpr bool Overlap(const DialogUnitRect& a, const DialogUnitRect& b)
{
    return a.x < b.Right() && b.x < a.Right() && a.y < b.Bottom() && b.y < a.Bottom();
}

// Each ID once, each control whole inside the dialog and clear of the others:
// a rectangle mistyped here would otherwise show only on screen.
constexpr bool LayoutIsSound()
{
    for (std::size_t i = 0; i < kMainDialogControls.size(); ++i) {
        const ControlLayout& control = kMainDialogControls[i];
        const DialogUnitRect& r = control.rect;
        if (r.x < 0 || r.y < 0 || r.width <= 0 || r.height <= 0 || r.Right() > kMainDialog.width ||
            r.Bottom() > kMainDialog.height)
            return false;
        for (std::size_t j = i + 1; j < kMainDialogControls.size(); ++j) {
            if (kMainDialogControls[j].id == control.id || Overlap(kMainDialogControls[j].rect, r))
                return false;
        }
    }
    return true;
}

} // namespace dialog_layout_detail

static_assert(dialog_layout_detail::LayoutIsSound(),
              "every control of the main dialog has an ID of its own and a place of its own inside the dialog");

} // namespace qx17
