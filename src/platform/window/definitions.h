// Windows-style definitions: the types, messages, commands, styles and
// system values that the program's handlers and templates are written in,
// with the values the program expects. Data and plain arithmetic only;
// every call here may be made from any thread.
#pragma once

#include <cstdint>

namespace korrin::window {

using UINT = std::uint32_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using BOOL = int;
using UINT_PTR = std::uintptr_t;
using INT_PTR = std::intptr_t;
inline constexpr BOOL TRUE = 1;
inline constexpr BOOL FALSE = 0;

// Window messages the program uses, with the values the handlers expect.
inline constexpr UINT WM_SETTEXT = 0x000C;
inline constexpr UINT WM_PAINT = 0x000F;
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_ICONERASEBKGND = 0x0027;
inline constexpr UINT WM_QUERYDRAGICON = 0x0037;
inline constexpr UINT WM_SETICON = 0x0080;
inline constexpr UINT WM_INITDIALOG = 0x0110;
inline constexpr UINT WM_COMMAND = 0x0111;
inline constexpr UINT WM_SYSCOMMAND = 0x0112;
inline constexpr UINT WM_TIMER = 0x0113;
inline constexpr UINT WM_DEVICECHANGE = 0x0219;
inline constexpr UINT WM_CLEAR = 0x0303;
inline constexpr UINT WM_APP = 0x8000;

// Control messages (CWnd::SendMessage on a bound control).
inline constexpr UINT CB_ADDSTRING = 0x0143;
inline constexpr UINT CB_RESETCONTENT = 0x014B;
inline constexpr UINT CB_SETCURSEL = 0x014E;
inline constexpr UINT CB_SELECTSTRING = 0x014D;
inline constexpr UINT LB_ADDSTRING = 0x0180;
inline constexpr UINT LB_INSERTSTRING = 0x0181;
inline constexpr UINT LB_SETCURSEL = 0x0186;
inline constexpr UINT PBM_SETPOS = 0x0402;

// WM_SETICON's wParam.
inline constexpr WPARAM ICON_SMALL = 0;
inline constexpr WPARAM ICON_BIG = 1;

// Commands and notifications.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr UINT BN_CLICKED = 0;
inline constexpr UINT CBN_SELCHANGE = 1;
inline constexpr UINT LBN_SELCHANGE = 1;
// WM_COMMAND's wParam: MAKEWPARAM(control id, notification code).
constexpr WPARAM MakeCommandParam(int id, UINT code) {
  return (static_cast<WPARAM>(code) << 16) | (static_cast<WPARAM>(id) & 0xFFFF);
}
constexpr int CommandId(WPARAM wParam) { return static_cast<int>(static_cast<std::int16_t>(wParam & 0xFFFF)); }
constexpr UINT CommandCode(WPARAM wParam) { return static_cast<UINT>((wParam >> 16) & 0xFFFF); }

// System commands (WM_SYSCOMMAND wParam). The window system looks only at
// id & 0xFFF0; the low four bits are its own.
inline constexpr UINT SC_SIZE = 0xF000;
inline constexpr UINT SC_MOVE = 0xF010;
inline constexpr UINT SC_MINIMIZE = 0xF020;
inline constexpr UINT SC_MAXIMIZE = 0xF030;
inline constexpr UINT SC_CLOSE = 0xF060;
inline constexpr UINT SC_RESTORE = 0xF120;

// GetSystemMetrics.
inline constexpr int SM_CXICON = 11;
inline constexpr int SM_CYICON = 12;
inline constexpr int SM_CXSMICON = 49;
inline constexpr int SM_CYSMICON = 50;
int GetSystemMetrics(int index);

// ---------------------------------------------------------------------------
// Window handles: opaque numbers from a thread-safe table, so a worker can
// post to a window that may already be gone without touching freed memory.
// A handle is never reused within a process.
using HWND = std::uint64_t;
inline constexpr HWND kNoWindow = 0;

// Window styles the models act on.
inline constexpr UINT WS_POPUP = 0x80000000;
inline constexpr UINT WS_CHILD = 0x40000000;
inline constexpr UINT WS_VISIBLE = 0x10000000;
inline constexpr UINT WS_DISABLED = 0x08000000;
inline constexpr UINT WS_CAPTION = 0x00C00000;
inline constexpr UINT WS_BORDER = 0x00800000;
inline constexpr UINT WS_DLGFRAME = 0x00400000;
inline constexpr UINT WS_VSCROLL = 0x00200000;
inline constexpr UINT WS_HSCROLL = 0x00100000;
inline constexpr UINT WS_SYSMENU = 0x00080000;
inline constexpr UINT WS_THICKFRAME = 0x00040000;
inline constexpr UINT WS_GROUP = 0x00020000;
inline constexpr UINT WS_TABSTOP = 0x00010000;
inline constexpr UINT WS_MINIMIZEBOX = 0x00020000;
inline constexpr UINT WS_MAXIMIZEBOX = 0x00010000;
inline constexpr UINT WS_EX_APPWINDOW = 0x00040000;
inline constexpr UINT DS_MODALFRAME = 0x0080;
inline constexpr UINT DS_SETFONT = 0x0040;
inline constexpr UINT BS_PUSHBUTTON = 0x0000;
inline constexpr UINT BS_DEFPUSHBUTTON = 0x0001;
inline constexpr UINT BS_GROUPBOX = 0x0007;
inline constexpr UINT BS_TYPEMASK = 0x000F;
inline constexpr UINT SS_LEFT = 0x0000;
inline constexpr UINT SS_ICON = 0x0003;
inline constexpr UINT SS_TYPEMASK = 0x001F;
inline constexpr UINT SS_NOPREFIX = 0x0080;
inline constexpr UINT ES_AUTOHSCROLL = 0x0080;
inline constexpr UINT ES_READONLY = 0x0800;
inline constexpr UINT LBS_NOTIFY = 0x0001;
inline constexpr UINT LBS_SORT = 0x0002;
inline constexpr UINT LBS_NOINTEGRALHEIGHT = 0x0100;
inline constexpr UINT CBS_DROPDOWN = 0x0002;
inline constexpr UINT CBS_SORT = 0x0100;
inline constexpr UINT PBS_SMOOTH = 0x0001;

// A dialog font's character set and weight, as a template gives them.
inline constexpr int ANSI_CHARSET = 0;
inline constexpr int DEFAULT_CHARSET = 1;
inline constexpr int FW_DONTCARE = 0;

// Message box types.
inline constexpr UINT MB_OK = 0x0000;

struct Rect {
  int left = 0, top = 0, right = 0, bottom = 0;
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  friend bool operator==(const Rect&, const Rect&) = default;
};

// number * numerator / denominator, rounded half away from zero, without
// overflowing on the way; -1 when the denominator is 0.
int MulDiv(int number, int numerator, int denominator);

}  // namespace korrin::window
