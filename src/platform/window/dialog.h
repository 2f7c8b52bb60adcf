// Dialogs: a window made from a template, its message routing (WindowProc
// is the message map), the dialog manager's keys, timers, posted messages,
// device notifications, data exchange, the window menu, painting and modal
// runs on the installed event loop (event_loop.h).
//
// Error convention: as the program expects of its window system, calls
// report failure through their result (-1 from DoModal, FALSE, 0 from
// SetTimer, null) and never throw; without a window every call fails that
// way. Threads: everything here belongs to the user-interface thread (the
// event loop's) but PostMessage(HWND, ...), which any thread may call.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/window/controls.h"
#include "platform/window/definitions.h"
#include "platform/window/event_loop.h"
#include "platform/window/resources.h"

namespace korrin::window {

// Posts a message to a window from any thread. Messages posted to windows
// are handled on the user-interface thread in the order posted (one queue
// for all windows), in whatever loop runs there, nested ones included.
// False when the window does not exist (any more); a message whose window
// is destroyed before it is handled is dropped.
bool PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

class CDialog;
class View;

class CDataExchange {
 public:
  CDataExchange(CDialog* dialog, BOOL saveAndValidate) : dialog_(dialog), m_bSaveAndValidate(saveAndValidate) {}
  CDialog* dialog_;
  BOOL m_bSaveAndValidate;
};

// The three kinds of exchange the dialogs use. None of them ever fails.
// The first exchange attaches the control to the member; later ones do
// nothing more.
void DDX_Control(CDataExchange* pDX, int id, CWnd& control);
// FALSE: the control's text becomes `value`. TRUE: `value` becomes the
// control's whole text.
void DDX_Text(CDataExchange* pDX, int id, std::string& value);
// FALSE: selects the first row beginning with `value` (CB_SELECTSTRING from
// the top), or when none does sets the edit text to it. TRUE: reads the
// combo's current (edit field) text.
void DDX_CBString(CDataExchange* pDX, int id, std::string& value);

class CMenu {
 public:
  struct Item {
    UINT flags = 0;  // MF_STRING or MF_SEPARATOR
    UINT id = 0;
    std::string text;
  };
  static constexpr UINT MF_STRING = 0x0000;
  static constexpr UINT MF_GRAYED = 0x0001;
  static constexpr UINT MF_SEPARATOR = 0x0800;
  BOOL AppendMenu(UINT flags, UINT id = 0, const std::string& text = {});
  const std::vector<Item>& items() const { return items_; }
  void Reset(std::vector<Item> items) { items_ = std::move(items); }

 private:
  std::vector<Item> items_;
};

// What one WM_PAINT drew, recorded by the window for the view (and tests).
struct PaintRecord {
  bool began = false;                 // a paint context was opened
  bool iconBackgroundErased = false;  // WM_ICONERASEBKGND reached the base handling
  WPARAM erasedDc = 0;                // with this device context
  struct DrawnIcon {
    int x = 0, y = 0;
    HICON icon = nullptr;
  };
  std::vector<DrawnIcon> icons;
};

// Painting, as the layer hands it to OnPaint: the device context records
// what is drawn into the window's PaintRecord.
class CPaintDC {
 public:
  explicit CPaintDC(CDialog* dialog);
  ~CPaintDC();
  CPaintDC(const CPaintDC&) = delete;
  CPaintDC& operator=(const CPaintDC&) = delete;
  WPARAM GetSafeHdc() const;
  void DrawIcon(int x, int y, HICON icon);

 private:
  CDialog* dialog_;
  WPARAM hdc_;
};

// The dialog manager's view of the keyboard: the keys it acts on itself.
enum class DialogKey { kEnter, kEscape, kAltSpace };

enum class WindowState { kNormal, kMinimized, kMaximized };

// A window menu entry as shown to the operator.
struct MenuEntry {
  UINT id = 0;  // 0 with separator
  std::string text;
  bool separator = false;
  bool enabled = true;
};

// The window of a dialog while it exists (from DoModal/Create until the end):
// its control models, state and the operator's input. Views mirror it.
class DialogWindow {
 public:
  DialogWindow(CDialog& dialog, HWND hwnd, std::shared_ptr<View> view, FontMetrics metrics,
               std::shared_ptr<EventLoop> loop);
  ~DialogWindow();
  DialogWindow(const DialogWindow&) = delete;
  DialogWindow& operator=(const DialogWindow&) = delete;

  CDialog& dialog() const { return dialog_; }
  HWND hwnd() const { return hwnd_; }
  FontMetrics metrics() const { return metrics_; }
  const std::vector<std::unique_ptr<ControlModel>>& controls() const { return controls_; }
  ControlModel* Control(int id) const;  // the first control with this id, null if none
  // Client area size in pixels, as the template gives it.
  int templateWidth() const { return templateSize_.Width(); }
  int templateHeight() const { return templateSize_.Height(); }
  Rect clientRect() const { return {0, 0, clientWidth_, clientHeight_}; }

  // Enabled for input; a modal dialog disables its owner while it runs.
  bool enabled() const { return enabled_; }
  void SetEnabled(bool enabled);
  WindowState state() const { return state_; }
  int focusedId() const { return focusedId_; }
  // Moves the focus to a control that is visible and enabled; 0 for none.
  bool SetFocus(int id);
  CMenu& systemMenu() { return systemMenu_; }
  bool hasSystemMenu() const;
  HICON icon(bool big) const { return big ? bigIcon_ : smallIcon_; }
  void SetIcon(HICON icon, bool big);
  const PaintRecord& lastPaint() const { return lastPaint_; }
  PaintRecord& paintInProgress() { return lastPaint_; }

  // The operator's input, as a view (or a test) reports it. Refused while
  // the window is disabled, as the window system refuses it.
  void OperatorClick(int id);            // a push button: BN_CLICKED
  void OperatorKey(DialogKey key);       // Enter, Escape, Alt+Space
  void OperatorFocus(int id);            // focus moved by click or Tab
  void OperatorEditText(int id, const std::string& text, TextSelection selection);
  void OperatorSelectComboRow(int id, int row);  // CBN_SELCHANGE follows
  void OperatorSelectListRow(int id, int row);   // LBN_SELCHANGE follows (LBS_NOTIFY)
  void OperatorScrollList(int id, int topIndex);
  void OperatorContextMenu(int x, int y);  // right button on the dialog's background
  void OperatorCloseButton();               // the caption's close button, Alt+F4
  // The window menu: its entries as they would be shown now (greyed
  // according to the window's state), and one chosen by the operator.
  std::vector<MenuEntry> WindowMenuEntries() const;
  void OpenWindowMenu(int x, int y);
  void OperatorWindowMenuCommand(UINT id);

  // The platform changed the window (the window manager minimised it, the
  // view learned its real size). Paints the icon when it becomes minimised.
  void PlatformStateChanged(WindowState state, int clientWidth, int clientHeight);

  // Timers of this window (for views and tests).
  bool HasTimer(UINT_PTR id) const;
  std::optional<UINT> TimerInterval(UINT_PTR id) const;

  // The view that shows this window, null when headless.
  View* view() const { return view_.get(); }
  bool shown() const { return shown_; }

 private:
  friend class CDialog;
  friend class ControlModel;
  void NotifyChanged(int id);
  void SendCommand(int id, UINT code);
  void ApplyState(WindowState state);

  CDialog& dialog_;
  HWND hwnd_;
  std::shared_ptr<View> view_;
  bool shown_ = false;
  FontMetrics metrics_;
  Rect templateSize_;
  int clientWidth_ = 0, clientHeight_ = 0;
  std::vector<std::unique_ptr<ControlModel>> controls_;
  // Wrappers handed out by GetDlgItem; destroyed before the models.
  std::map<int, std::unique_ptr<CWnd>> items_;
  bool enabled_ = true;
  WindowState state_ = WindowState::kNormal;
  int focusedId_ = 0;
  CMenu systemMenu_;
  HICON bigIcon_ = nullptr;
  HICON smallIcon_ = nullptr;
  PaintRecord lastPaint_;
  struct Timers;
  std::unique_ptr<Timers> timers_;
  bool destroying_ = false;
};

class CDialog {
 public:
  CDialog(const DialogTemplate& dialogTemplate, CDialog* parent);
  virtual ~CDialog();
  CDialog(const CDialog&) = delete;
  CDialog& operator=(const CDialog&) = delete;

  // Creates the window from the template, sends WM_INITDIALOG (OnInitDialog),
  // shows it through the view backend and runs a modal loop until EndDialog.
  // The owner (parent, or the application's main window) is disabled while
  // it runs. Returns the EndDialog result, -1 when the window cannot be made
  // (no event loop installed, not on its thread, or a window exists
  // already).
  virtual INT_PTR DoModal();
  // Ends the modal loop with `result`; the window is destroyed when DoModal
  // returns. On a window made by Create, records the result and leaves the
  // window to DestroyWindow.
  void EndDialog(int result);

  // The window without a modal loop: created, initialised (WM_INITDIALOG)
  // and shown as DoModal would, for a caller that runs the event loop
  // itself (tests, a program that drives the dialog from its own loop).
  BOOL Create();
  void DestroyWindow();
  bool HasEnded() const { return ended_; }
  INT_PTR Result() const { return result_; }

  // Runs DoDataExchange in one direction; TRUE takes controls into members.
  // FALSE without a window.
  BOOL UpdateData(BOOL saveAndValidate = TRUE);

  virtual void DoDataExchange(CDataExchange* pDX);
  virtual BOOL OnInitDialog();  // base: UpdateData(FALSE), TRUE
  virtual void OnOK();          // base: UpdateData(TRUE), then EndDialog(IDOK)
  virtual void OnCancel();      // base: EndDialog(IDCANCEL)

  // Message routing: a derived dialog overrides WindowProc as its message
  // map and hands everything it does not handle to CDialog::WindowProc, the
  // base handling (IDOK/IDCANCEL commands, WM_CLOSE becoming IDCANCEL,
  // system commands taking their usual course).
  virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
  bool PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);

  // WM_TIMER with `id` every `elapseMs` until KillTimer or the window ends.
  // Setting a running id again restarts it with the new period. Returns
  // `id`, or 0 without a window. A killed timer sends no more ticks.
  UINT_PTR SetTimer(UINT_PTR id, UINT elapseMs);
  BOOL KillTimer(UINT_PTR id);
  bool IsTimerRunning(UINT_PTR id) const;

  HWND GetSafeHwnd() const { return hwnd_; }
  // A control of this window, null when there is none (or no window).
  CWnd* GetDlgItem(int id);
  // The window menu, or null when the window has none (no WS_SYSMENU). TRUE
  // restores the standard entries and returns null.
  CMenu* GetSystemMenu(BOOL revert);
  BOOL IsIconic() const;
  void GetClientRect(Rect* rect) const;
  void SetIcon(HICON icon, BOOL big);  // WM_SETICON
  HICON GetIcon(BOOL big) const;
  int FocusedControlId() const;

  const DialogTemplate& dialogTemplate() const { return template_; }
  CDialog* parent() const { return parent_; }
  DialogWindow* window() const { return window_.get(); }

 protected:
  // The base handling of a message (what the window system does by default).
  LRESULT Default(UINT message, WPARAM wParam, LPARAM lParam);
  virtual void OnSysCommand(UINT id, LPARAM lParam);  // base: the usual course
  virtual void OnPaint();                              // base: nothing to add

 private:
  friend class DialogWindow;
  bool CreateWindowAndInit();
  void DestroyWindowNow();

  DialogTemplate template_;
  CDialog* parent_;
  HWND hwnd_ = kNoWindow;
  std::unique_ptr<DialogWindow> window_;
  CDialog* disabledOwner_ = nullptr;
  HWND disabledOwnerHwnd_ = kNoWindow;
  ModalRun* modalRun_ = nullptr;
  bool ended_ = false;
  INT_PTR result_ = -1;
};

// Device notifications: after registration the window receives
// WM_DEVICECHANGE with DBT_DEVICEREMOVECOMPLETE and a broadcast record (as
// lParam, valid for the duration of the handler) for each removed HID
// interface that korrin::hid::System() reports, posted in order with the
// window's other messages. A window gets one broadcast per removal however
// often it registered. Returns a nonzero registration handle, 0 when the
// window does not exist. A window's registrations end with it.
using HDEVNOTIFY = std::uint64_t;
HDEVNOTIFY RegisterDeviceNotification(HWND window);
BOOL UnregisterDeviceNotification(HDEVNOTIFY notification);

}  // namespace korrin::window
