/*
 * Builds the main window's and the About box's dialog templates as function-local statics, each
 * made on its first call and returned by reference so every caller shares one copy. Both templates
 * name the same font, and shared style constants keep group boxes, push buttons and edit boxes
 * alike. The About box's second line is computed from the version macros when its template is
 * first built.
 */
#include "ui/dialog_templates.h"

#include "ui/resource.h"
#include "ui/version_info.h"

namespace korrin::ui {

using namespace korrin::window;

namespace {

// DS_SETFONT in both styles makes the dialogs use this face at the template's point size instead
// of the system font.
constexpr const char* kTemplateFont = "MS Sans Serif";

// The style combinations the templates share.
constexpr UINT kGroupBox = WS_CHILD | WS_VISIBLE | BS_GROUPBOX;
// Buttons and edit boxes carry WS_TABSTOP so Tab reaches them; group boxes only frame other
// controls and leave it out.
constexpr UINT kPushButton = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON;
// ES_AUTOHSCROLL lets a path longer than the box scroll sideways as it is typed, instead of
// stopping at the edge.
constexpr UINT kEditBox = WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL;

}  // namespace

const DialogTemplate& MainDialogTemplate() {
  static const DialogTemplate t{
      .id = IDD_MAIN_DIALOG,
      .caption = "Korrin Programmer",
      .x = 0, .y = 0, .cx = 402, .cy = 327,
      .fontName = kTemplateFont,
      .pointSize = 8,
      .fontWeight = FW_DONTCARE,
      .fontItalic = false,
      .charSet = DEFAULT_CHARSET,
      // WS_CAPTION is WS_BORDER | WS_DLGFRAME. No WS_THICKFRAME: no sizing
      // border, so nothing ever moves the controls.
      .style = WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX | DS_MODALFRAME |
               DS_SETFONT,
      .exStyle = WS_EX_APPWINDOW,
      .controls =
          {
              {-1, "BUTTON", "Device Identifiers", 7, 13, 386, 30, kGroupBox, 0, 0},
              // LBS_SORT is in the template, yet the log keeps its writing
              // order: AppendLog inserts at the end instead of adding.
              {IDC_LOG_LIST, "LISTBOX", "", 7, 75, 386, 225,
               WS_CHILD | WS_VISIBLE | WS_BORDER | WS_VSCROLL | WS_TABSTOP | LBS_NOTIFY | LBS_SORT |
                   LBS_NOINTEGRALHEIGHT,
               0, 0},
              {IDC_ABOUT_BUTTON, "BUTTON", "About", 340, 1, 50, 14, kPushButton, 0, 0},
              // An editable drop-down; its height is that of the open list.
              {IDC_DEVICE_COMBO, "COMBOBOX", "", 14, 25, 379, 107,
               WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_TABSTOP | CBS_DROPDOWN | CBS_SORT, 0, 0},
              {-1, "BUTTON", "Write File", 7, 45, 327, 24, kGroupBox, 0, 0},
              {IDC_FILE_PATH, "EDIT", "", 14, 53, 263, 14, kEditBox, 0, 0},
              {IDC_BROWSE, "BUTTON", "Browse", 281, 53, 50, 14, kPushButton, 0, 0},
              {IDC_PROGRESS, "msctls_progress32", "", 7, 307, 386, 14, WS_CHILD | WS_VISIBLE | WS_BORDER | PBS_SMOOTH,
               0, 0},
              {-1, "BUTTON", "FW Version:", 338, 45, 53, 24, kGroupBox, 0, 0},
              {IDC_FW_VERSION, "EDIT", "", 345, 53, 40, 14, kEditBox, 0, 0},
          },
  };
  return t;
}

std::string AboutSecondLine() { return std::string(KORRIN_PRODUCT_NAME) + " " + KORRIN_DOTTED_VERSION; }

const DialogTemplate& AboutDialogTemplate() {
  // The icon static draws IDR_MAINFRAME, which EnsureResources registers; the main dialog's
  // constructor calls it before this box can be opened.
  static const DialogTemplate t{
      .id = IDD_ABOUTBOX,
      .caption = "About Korrin_HID",
      .x = 0, .y = 0, .cx = 235, .cy = 55,
      .fontName = kTemplateFont,
      .pointSize = 8,
      .fontWeight = FW_DONTCARE,
      .fontItalic = false,
      .charSet = ANSI_CHARSET,
      // Neither WS_VISIBLE nor DS_MODALFRAME: the modal run shows it.
      .style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_SETFONT,
      .exStyle = 0,
      .controls =
          {
              {-1, "STATIC", "", 11, 17, 20, 20, WS_CHILD | WS_VISIBLE | SS_ICON, 0, IDR_MAINFRAME},
              {-1, "STATIC", "Korrin_HID Version 1.0", 40, 10, 119, 8,
               WS_CHILD | WS_VISIBLE | WS_GROUP | SS_LEFT | SS_NOPREFIX, 0, 0},
              {-1, "STATIC", AboutSecondLine(), 40, 25, 119, 8, WS_CHILD | WS_VISIBLE | WS_GROUP | SS_LEFT, 0, 0},
              {IDOK, "BUTTON", "OK", 178, 7, 50, 14, WS_CHILD | WS_VISIBLE | WS_GROUP | WS_TABSTOP | BS_DEFPUSHBUTTON,
               0, 0},
          },
  };
  return t;
}

}  // namespace korrin::ui
