// The Win32 view. The layer's headers come before <windows.h>: the system
// header's macros (SendMessage, LoadIcon, WM_COMMAND, ...) would otherwise
// rename the layer's own names. Below it, message and style names are the
// system's macros, which have the layer's values.
#include "platform/window/win32_view.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/window/application.h"
#include "platform/window/controls.h"
#include "platform/window/dialog.h"

#include <windows.h>
#include <commctrl.h>
#include <commdlg.h>

// The layer's CDialog::SendMessage, not the system's character-set macro;
// the system's calls below name their variant.
#undef SendMessage

namespace korrin::window {
namespace {

// Converts through the active ANSI code page. The first call measures and the second fills; the
// length is passed explicitly, so the result carries no terminating null.
std::wstring Wide(const std::string& text) {
  if (text.empty()) return {};
  const int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::string TextOf(::HWND window) {
  // The buffer has room for the terminator. It is then cut to the count GetWindowTextA copied.
  std::string text(static_cast<std::size_t>(GetWindowTextLengthA(window)) + 1, '\0');
  text.resize(static_cast<std::size_t>(GetWindowTextA(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

// An extended dialog template (DLGTEMPLATEEX and its DLGITEMTEMPLATEEX
// items), which has no structure in the headers: words, double words and
// strings, items aligned to double words.
class TemplateWriter {
 public:
  // Little-endian: low byte first, as the template format needs.
  void Word(WORD w) { bytes_.push_back(static_cast<BYTE>(w)), bytes_.push_back(static_cast<BYTE>(w >> 8)); }
  void Dword(DWORD d) { Word(static_cast<WORD>(d)), Word(static_cast<WORD>(d >> 16)); }
  // Truncated to 16 bits in two's complement, e.g. -1 becomes 0xFFFF.
  void Short(int v) { Word(static_cast<WORD>(static_cast<short>(v))); }
  // UTF-16 code units followed by a null word.
  void String(const std::string& text) {
    for (wchar_t c : Wide(text)) Word(static_cast<WORD>(c));
    Word(0);
  }
  void AlignDword() {
    while (bytes_.size() % 4 != 0) bytes_.push_back(0);
  }
  // Points into `bytes_`, so it is valid only while this writer lives unchanged. Attach keeps its
  // writer alive across CreateDialogIndirectParamW.
  const DLGTEMPLATE* data() const { return reinterpret_cast<const DLGTEMPLATE*>(bytes_.data()); }

 private:
  std::vector<BYTE> bytes_;
};


// Header order: version 1, the 0xFFFF signature marking the extended form, help id, exStyle,
// style, item count, x, y, cx, cy, menu, class, title, then the font block. Each item follows at a
// 4-byte boundary.
TemplateWriter BuildTemplate(const DialogTemplate& t) {
  TemplateWriter w;
  // The model decides when the window shows, and the view shows it then.
  DWORD style = t.style & ~static_cast<DWORD>(WS_VISIBLE);
  // DS_SETFONT and the font block are written under the same condition; if they disagreed, the
  // system would misread every later field.
  if (!t.fontName.empty()) style |= DS_SETFONT;
  w.Word(1);
  w.Word(0xFFFF);
  w.Dword(0);  // help id
  w.Dword(t.exStyle);
  w.Dword(style);
  w.Word(static_cast<WORD>(t.controls.size()));
  w.Short(t.x), w.Short(t.y), w.Short(t.cx), w.Short(t.cy);
  w.Word(0);  // no menu
  w.Word(0);  // the dialog class
  w.String(t.caption);
  if (!t.fontName.empty()) {
    w.Word(static_cast<WORD>(t.pointSize));
    w.Word(static_cast<WORD>(t.fontWeight));
    // Weight word, then italic in the low byte and the character set in the high byte of the next
    // word.
    w.Word(static_cast<WORD>((t.fontItalic ? 1 : 0) | (t.charSet << 8)));
    w.String(t.fontName);
  }
  for (const ControlTemplate& c : t.controls) {
    // A button says when it gets the focus only with BS_NOTIFY; the model
    // must hear of it when Tab moves the focus there.
    DWORD controlStyle = c.style;
    // The low four bits hold the button type; group boxes are left without BS_NOTIFY.
    if (c.className == "BUTTON" && (c.style & 0x0F) != BS_GROUPBOX) controlStyle |= BS_NOTIFY;
    w.AlignDword();
    w.Dword(0);
    w.Dword(c.exStyle);
    w.Dword(controlStyle);
    w.Short(c.x), w.Short(c.y), w.Short(c.cx), w.Short(c.cy);
    w.Dword(static_cast<DWORD>(c.id));
    w.String(c.className);
    // An icon static takes its picture from the model's icon, set below.
    w.String((c.style & 0x1F) == SS_ICON && c.className == "STATIC" ? std::string() : c.caption);
    w.Word(0);  // no creation data
  }
  return w;
}

class Win32View;

// One record per attached dialog. `refreshing` makes DialogProc and ListProc ignore messages, so
// the view's own changes are not reported back as operator input.
struct Shown {
  Win32View* view = nullptr;
  CDialog* dialog = nullptr;
  ::HWND hwnd = nullptr;
  bool refreshing = false;
  std::unordered_map<int, std::uint64_t> listRevision;  // rows of each list box already shown
  std::size_t systemMenuItems = 0;                      // the model's items already in the system menu
};

class Win32View final : public View, public std::enable_shared_from_this<Win32View> {
 public:
  // Registers the progress and standard control classes before any template naming
  // msctls_progress32 is created.
  Win32View() {
    INITCOMMONCONTROLSEX init{sizeof(init), ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&init);
  }
  // Destroys any windows still attached and every icon handle IconHandle made.
  ~Win32View() override {
    for (auto& [dialog, shown] : shown_) {
      if (shown->hwnd != nullptr) DestroyWindow(shown->hwnd);
    }
    for (auto& [icon, handle] : icons_) DestroyIcon(handle);
  }

  // Example: if the 52 letters measure 312 px, 312 / 26 = 12 (twice the average), and (12 + 1) / 2
  // = 6. A negative height asks for the character height: 8 pt at 96 dpi gives -11. Without a
  // screen DC the defaults stand.
  FontMetrics Metrics(const DialogTemplate& t) override {
    // The window system's dialog base units for the template's font: the
    // average width of the 52 letters, halved twice with rounding, and the
    // font's height.
    FontMetrics m;
    HDC dc = GetDC(nullptr);
    if (dc == nullptr) return m;
    const int height = -MulDiv(t.pointSize, GetDeviceCaps(dc, LOGPIXELSY), 72);
    HFONT font = CreateFontW(height, 0, 0, 0, t.fontWeight, t.fontItalic, FALSE, FALSE, static_cast<DWORD>(t.charSet),
                             0, 0, 0, 0, Wide(t.fontName).c_str());
    HGDIOBJ old = SelectObject(dc, font);
    SIZE size{};
    TEXTMETRICW tm{};
    if (GetTextExtentPoint32W(dc, L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", 52, &size) &&
        GetTextMetricsW(dc, &tm)) {
      m.averageCharWidth = (size.cx / 26 + 1) / 2;
      m.charHeight = tm.tmHeight;
    }
    // The previous font is put back before this one is deleted.
    SelectObject(dc, old);
    DeleteObject(font);
    ReleaseDC(nullptr, dc);
    return m;
  }

  // Skips a dialog already shown or one without a window model. The owner is the parent, else the
  // main window, but never the dialog itself.
  void Attach(CDialog& dialog) override {
    if (shown_.count(&dialog) != 0 || dialog.window() == nullptr) return;
    CDialog* owner = dialog.parent() != nullptr ? dialog.parent() : MainWindow();
    ::HWND ownerWindow = nullptr;
    if (owner != nullptr && owner != &dialog) ownerWindow = WindowOf(*owner);
    auto shown = std::make_unique<Shown>();
    shown->view = this;
    shown->dialog = &dialog;
    const TemplateWriter t = BuildTemplate(dialog.dialogTemplate());
    // Set during creation so messages sent while the dialog is built are not reported. DialogProc
    // stores the record's pointer at WM_INITDIALOG.
    shown->refreshing = true;
    shown->hwnd = CreateDialogIndirectParamW(GetModuleHandleW(nullptr), t.data(), ownerWindow, &DialogProc,
                                             reinterpret_cast<LPARAM>(shown.get()));
    shown->refreshing = false;
    // On failure the record is freed with the unique_ptr, and the dialog stays unshown.
    if (shown->hwnd == nullptr) return;
    // Taken before the move: moving the unique_ptr into the map leaves the object where it is, so
    // `s` and the pointer stored in the window stay valid.
    Shown& s = *shown;
    shown_[&dialog] = std::move(shown);
    for (const auto& control : dialog.window()->controls()) {
      if (control->kind() == ControlKind::kListBox) {
        if (::HWND list = GetDlgItem(s.hwnd, control->id())) {
          // The control id is the subclass id and the record is the subclass data; ListProc reads
          // both back.
          SetWindowSubclass(list, &ListProc, static_cast<UINT_PTR>(control->id()), reinterpret_cast<DWORD_PTR>(&s));
        }
      }
      RefreshControl(s, *control);
    }
    RefreshWindow(s);
    // A template at (0, 0) has no position of its own: centred on the
    // owner, or on the work area when there is none, as the Qt view does.
    if (dialog.dialogTemplate().x == 0 && dialog.dialogTemplate().y == 0) {
      RECT area{}, own{};
      if (ownerWindow == nullptr || !GetWindowRect(ownerWindow, &area)) {
        SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
      }
      GetWindowRect(s.hwnd, &own);
      const int width = own.right - own.left, height = own.bottom - own.top;
      SetWindowPos(s.hwnd, nullptr, area.left + (area.right - area.left - width) / 2,
                   area.top + (area.bottom - area.top - height) / 2, 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    // Shown only now, after filling and placing, because BuildTemplate removed WS_VISIBLE.
    ShowWindow(s.hwnd, SW_SHOWNORMAL);
  }

  void Detach(CDialog& dialog) override {
    auto it = shown_.find(&dialog);
    if (it == shown_.end()) return;
    // The record leaves the map first and is freed only when this function returns, after
    // DestroyWindow, so DialogProc still finds it while the window is destroyed.
    std::unique_ptr<Shown> shown = std::move(it->second);
    shown_.erase(it);
    shown->refreshing = true;  // no reports from a window being torn down
    DestroyWindow(shown->hwnd);
  }

  // Id 0 refreshes the window itself; any other id refreshes that control, if the model has it.
  void Refresh(CDialog& dialog, int id) override {
    auto it = shown_.find(&dialog);
    if (it == shown_.end() || dialog.window() == nullptr) return;
    Shown& s = *it->second;
    if (id == 0) {
      RefreshWindow(s);
      return;
    }
    if (ControlModel* control = dialog.window()->Control(id)) RefreshControl(s, *control);
  }

  int ShowMessageBox(const MessageBoxRequest& request) override {
    const int answer =
        MessageBoxW(ActiveWindow(), Wide(request.text).c_str(), Wide(request.caption).c_str(), request.type);
    // MessageBoxW returns 0 on failure, which is reported as IDOK.
    return answer != 0 ? answer : IDOK;
  }

  FileDialogAnswer ShowFileDialog(const FileDialogRequest& request) override {
    // "Name|pattern|...||" becomes the system's pairs of strings ended by
    // an empty one.
    std::wstring filter = Wide(request.filter);
    // Example: "Text|*.txt||" becomes "Text\0*.txt\0\0". The pushed null plus the string's own
    // terminator still end the list when the filter lacks its trailing "||".
    for (wchar_t& c : filter) {
      if (c == L'|') c = L'\0';
    }
    filter.push_back(L'\0');
    std::wstring file = Wide(request.initialFileName);
    // The initial name sits at the start of a zero-filled buffer of MAX_PATH × 4 characters;
    // nMaxFile gives its full length.
    file.resize(MAX_PATH * 4, L'\0');
    const std::wstring extension = Wide(request.defaultExtension);
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof(ofn);
    ofn.hwndOwner = ActiveWindow();
    ofn.lpstrFilter = filter.c_str();
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = file.data();
    ofn.nMaxFile = static_cast<DWORD>(file.size());
    ofn.lpstrDefExt = extension.empty() ? nullptr : extension.c_str();
    ofn.Flags = request.flags | OFN_EXPLORER;
    FileDialogAnswer answer;
    const BOOL chosen = request.open ? GetOpenFileNameW(&ofn) : GetSaveFileNameW(&ofn);
    if (chosen) {
      answer.result = IDOK;
      // Reads up to the first null, so it takes the path the dialog wrote at the start of the
      // buffer.
      const std::wstring path(file.c_str());
      // The count includes the terminator, so the string is sized n - 1. The nth byte written is
      // the null, which lands on the string's own terminator.
      const int n = WideCharToMultiByte(CP_ACP, 0, path.c_str(), -1, nullptr, 0, nullptr, nullptr);
      answer.pathName.resize(static_cast<std::size_t>(n > 0 ? n - 1 : 0));
      WideCharToMultiByte(CP_ACP, 0, path.c_str(), -1, answer.pathName.data(), n, nullptr, nullptr);
    }
    return answer;
  }

  // Returns 0 when the dialog is not attached.
  UINT TrackPopupMenu(CDialog& dialog, const std::vector<MenuEntry>& entries, int x, int y) override {
    ::HWND window = WindowOf(dialog);
    if (window == nullptr) return 0;
    HMENU menu = CreatePopupMenu();
    for (const MenuEntry& entry : entries) {
      if (entry.separator) {
        AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
      } else {
        AppendMenuW(menu, MF_STRING | (entry.enabled ? 0u : static_cast<UINT>(MF_GRAYED)), entry.id,
                    Wide(entry.text).c_str());
      }
    }
    POINT at{x, y};
    ClientToScreen(window, &at);
    // TPM_RETURNCMD returns the chosen id, 0 when dismissed, instead of posting WM_COMMAND.
    // TPM_NONOTIFY keeps menu notifications from the window.
    const UINT chosen = static_cast<UINT>(
        ::TrackPopupMenu(menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, at.x, at.y, 0, window, nullptr));
    DestroyMenu(menu);
    return chosen;
  }

  ::HWND WindowOf(CDialog& dialog) const {
    // Null when the dialog is not attached.
    auto it = shown_.find(&dialog);
    return it == shown_.end() ? nullptr : it->second->hwnd;
  }

 private:
  // WM_INITDIALOG carries the record passed to CreateDialogIndirectParamW and stores it in
  // DWLP_USER. `hwnd` is set here because the creating call has not returned yet. Messages before
  // then find DWLP_USER zero and get FALSE.
  static INT_PTR CALLBACK DialogProc(::HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
      SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
      reinterpret_cast<Shown*>(lParam)->hwnd = hwnd;
      return FALSE;  // the model places the focus
    }
    auto* s = reinterpret_cast<Shown*>(GetWindowLongPtrW(hwnd, DWLP_USER));
    // FALSE lets the dialog manager's default handling run; nothing is reported during a refresh
    // or teardown.
    if (s == nullptr || s->refreshing) return FALSE;
    // One of the messages whose answer is the dialog procedure's own result.
    if (message == WM_QUERYDRAGICON) return reinterpret_cast<INT_PTR>(s->view->DragIcon(*s));
    // TRUE means handled here; FALSE hands the message to the dialog manager's default handling.
    return s->view->Handle(*s, message, wParam, lParam) ? TRUE : FALSE;
  }

  // A list box tells its dialog nothing when the operator scrolls it (by
  // its bar, the wheel, the keys or dragging past its edge); the model's top
  // row, which every refresh shows again, must follow or the list would
  // jump back.
  static LRESULT CALLBACK ListProc(::HWND list, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                   DWORD_PTR data) {
    // The subclass is removed on WM_NCDESTROY, before the message passes on, so it never outlives
    // the window.
    if (message == WM_NCDESTROY) RemoveWindowSubclass(list, &ListProc, id);
    // Default handling runs first, so the top index read below already reflects the scroll.
    const LRESULT result = DefSubclassProc(list, message, wParam, lParam);
    switch (message) {
      case WM_VSCROLL:
      case WM_MOUSEWHEEL:
      case WM_KEYDOWN:
      case WM_LBUTTONDOWN:
      case WM_MOUSEMOVE:
      case WM_TIMER: {
        auto* s = reinterpret_cast<Shown*>(data);
        DialogWindow* w = s->dialog->window();
        auto* model = w != nullptr ? dynamic_cast<ListBoxModel*>(w->Control(static_cast<int>(id))) : nullptr;
        if (s->refreshing || model == nullptr) break;
        // Only a difference from the model is reported, so scrolls that the model already knows
        // cause no report.
        const int top = static_cast<int>(SendMessageW(list, LB_GETTOPINDEX, 0, 0));
        if (top != model->topIndex()) w->OperatorScrollList(static_cast<int>(id), top);
        break;
      }
      default:
        break;
    }
    return result;
  }

  // The operator's input, reported to the model. True when handled here.
  bool Handle(Shown& s, UINT message, WPARAM wParam, LPARAM lParam) {
    DialogWindow* w = s.dialog->window();
    if (w == nullptr) return false;
    switch (message) {
      case WM_COMMAND:
        // Low word is the id, high word the notification code, and lParam is the control's handle,
        // null for keys and menus.
        Command(s, *w, LOWORD(wParam), HIWORD(wParam), reinterpret_cast<::HWND>(lParam));
        return true;
      case WM_CLOSE:
        w->OperatorCloseButton();
        return true;
      case WM_SYSCOMMAND:
        // The system's own commands (move, minimise, close, ...) lie at
        // 0xF000 and above; the ones the program added to the menu go to it.
        if ((wParam & 0xFFF0) < 0xF000) {
          w->OperatorWindowMenuCommand(static_cast<UINT>(wParam));
          return true;
        }
        return false;
      case WM_CONTEXTMENU: {
        // Only right clicks on the dialog itself go to the model; a child's context menu goes to
        // default handling.
        if (reinterpret_cast<::HWND>(wParam) != s.hwnd) return false;
        // Cast to short so negative screen coordinates keep their sign.
        POINT at{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
        ScreenToClient(s.hwnd, &at);
        w->OperatorContextMenu(at.x, at.y);
        return true;
      }
      case WM_SIZE: {
        const WindowState state = wParam == SIZE_MINIMIZED   ? WindowState::kMinimized
                                  : wParam == SIZE_MAXIMIZED ? WindowState::kMaximized
                                                             : WindowState::kNormal;
        // Only a change from the model's state is reported, so the ShowWindow calls in
        // RefreshWindow, which bring the window to the model's state, report nothing. FALSE lets
        // default handling go on.
        if (state != w->state()) w->PlatformStateChanged(state, LOWORD(lParam), HIWORD(lParam));
        return false;
      }
      case WM_PAINT: {
        if (!IsIconic(s.hwnd)) return false;
        // Minimised, the program paints its icon centred in the client
        // area; the model records where, and it is drawn here for real.
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(s.hwnd, &ps);
        // The program's own paint handler runs on the model and records its drawing in
        // lastPaint(), which is replayed on the real DC below.
        s.dialog->SendMessage(WM_PAINT, 0, 0);
        if (w->lastPaint().iconBackgroundErased) {
          // Erases the background through DefWindowProcW, only when the program's paint asked for
          // it.
          DefWindowProcW(s.hwnd, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
        }
        for (const PaintRecord::DrawnIcon& drawn : w->lastPaint().icons) {
          if (::HICON icon = IconHandle(drawn.icon)) DrawIcon(dc, drawn.x, drawn.y, icon);
        }
        EndPaint(s.hwnd, &ps);
        return true;
      }
      default:
        return false;
    }
  }

  // The cursor shown while the minimised window is dragged: what the
  // program answers, else its icon.
  ::HICON DragIcon(Shown& s) {
    if (s.dialog->window() == nullptr) return nullptr;
    // The program's answer is read as an Icon pointer; null falls back to the large window icon.
    auto icon = reinterpret_cast<const Icon*>(s.dialog->SendMessage(WM_QUERYDRAGICON, 0, 0));
    return IconHandle(icon != nullptr ? icon : s.dialog->window()->icon(true));
  }

  void Command(Shown& s, DialogWindow& w, int id, UINT code, ::HWND control) {
    // Without a control handle, only IDOK and IDCANCEL are used, as the keys Enter and Escape;
    // other ids are ignored.
    if (control == nullptr) {
      // Enter and Escape, as the dialog manager turns them into commands.
      if (id == IDOK) w.OperatorKey(DialogKey::kEnter);
      if (id == IDCANCEL) w.OperatorKey(DialogKey::kEscape);
      return;
    }
    ControlModel* model = w.Control(id);
    if (model == nullptr) return;
    switch (model->kind()) {
      // Buttons and other controls report both focus, which needs BS_NOTIFY from BuildTemplate,
      // and clicks.
      case ControlKind::kPushButton:
      case ControlKind::kOther:
        if (code == BN_SETFOCUS) w.OperatorFocus(id);
        if (code == BN_CLICKED) w.OperatorClick(id);
        break;
      case ControlKind::kEdit:
        if (code == EN_SETFOCUS) w.OperatorFocus(id);
        // Also sent when RefreshControl sets the text, but DialogProc drops it then because
        // `refreshing` is set.
        if (code == EN_CHANGE) ReportText(w, id, control, EM_GETSEL);
        break;
      case ControlKind::kComboBox:
        if (code == CBN_SETFOCUS) w.OperatorFocus(id);
        if (code == CBN_SELCHANGE) {
          // CB_GETCURSEL gives -1 when no row is selected.
          w.OperatorSelectComboRow(id, static_cast<int>(SendMessageW(control, CB_GETCURSEL, 0, 0)));
        }
        if (code == CBN_EDITCHANGE) ReportText(w, id, control, CB_GETEDITSEL);
        break;
      case ControlKind::kListBox:
        if (code == LBN_SETFOCUS) w.OperatorFocus(id);
        if (code == LBN_SELCHANGE) {
          w.OperatorSelectListRow(id, static_cast<int>(SendMessageW(control, LB_GETCURSEL, 0, 0)));
        }
        break;
      default:
        break;
    }
    (void)s;
  }

  // An edit field's text and selection after the operator typed; the
  // selection by EM_GETSEL, or CB_GETEDITSEL for a combo box's field.
  static void ReportText(DialogWindow& w, int id, ::HWND control, UINT getSelection) {
    DWORD start = 0, end = 0;
    // Both messages write the start and end into the two DWORD pointers.
    SendMessageW(control, getSelection, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    w.OperatorEditText(id, TextOf(control), {static_cast<int>(start), static_cast<int>(end)});
  }

  void RefreshWindow(Shown& s) {
    DialogWindow* w = s.dialog->window();
    // The flag is saved and restored, so a call made inside another refresh keeps suppressing
    // reports. WM_SETICON, ShowWindow and SetFocus all send messages such as WM_SIZE.
    const bool wasRefreshing = s.refreshing;
    s.refreshing = true;
    // Large icon first, then small; a missing icon leaves the window's current one.
    for (bool big : {true, false}) {
      if (::HICON icon = IconHandle(w->icon(big))) {
        SendMessageW(s.hwnd, WM_SETICON, big ? ICON_BIG : ICON_SMALL, reinterpret_cast<LPARAM>(icon));
      }
    }
    EnableWindow(s.hwnd, w->enabled() ? TRUE : FALSE);
    // What the program added to the window menu, appended to the real one.
    const auto& items = w->systemMenu().items();
    if (HMENU menu = GetSystemMenu(s.hwnd, FALSE); menu != nullptr) {
      // Appends only the items past those already appended; the count advances with each append.
      for (; s.systemMenuItems < items.size(); ++s.systemMenuItems) {
        const CMenu::Item& item = items[s.systemMenuItems];
        // Separators take null text; the Wide temporary lives until the call returns.
        AppendMenuW(menu, item.flags, item.id, (item.flags & MF_SEPARATOR) != 0 ? nullptr : Wide(item.text).c_str());
      }
    }
    // ShowWindow is called only when the real window differs from the model's state.
    const bool iconic = IsIconic(s.hwnd) != FALSE, zoomed = IsZoomed(s.hwnd) != FALSE;
    switch (w->state()) {
      case WindowState::kMinimized:
        if (!iconic) ShowWindow(s.hwnd, SW_MINIMIZE);
        break;
      case WindowState::kMaximized:
        if (!zoomed) ShowWindow(s.hwnd, SW_MAXIMIZE);
        break;
      case WindowState::kNormal:
        if (iconic || zoomed) ShowWindow(s.hwnd, SW_RESTORE);
        break;
    }
    if (w->focusedId() != 0) {
      ::HWND focused = GetDlgItem(s.hwnd, w->focusedId());
      // The focus moves only when it is not already on that control.
      if (focused != nullptr && GetFocus() != focused) SetFocus(focused);
    }
    s.refreshing = wasRefreshing;
  }

  void RefreshControl(Shown& s, const ControlModel& model) {
    ::HWND control = GetDlgItem(s.hwnd, model.id());
    if (control == nullptr) return;
    const bool wasRefreshing = s.refreshing;
    s.refreshing = true;
    EnableWindow(control, model.enabled() ? TRUE : FALSE);
    // SW_SHOWNA shows the control without activating it.
    ShowWindow(control, model.visible() ? SW_SHOWNA : SW_HIDE);
    switch (model.kind()) {
      case ControlKind::kIcon:
        if (const Icon* image = IconResourceImage(model.controlTemplate().iconResource)) {
          // Uses the registered image at its own size, not the scaled LoadIcon copy; the handle is
          // cached in `icons_`.
          SendMessageW(control, STM_SETICON, reinterpret_cast<WPARAM>(IconHandle(image)), 0);
        }
        break;
      case ControlKind::kEdit: {
        const auto& edit = static_cast<const EditModel&>(model);
        // Text is replaced only when it differs; the selection is applied on every refresh.
        if (TextOf(control) != edit.text()) SetWindowTextA(control, edit.text().c_str());
        SendMessageW(control, EM_SETSEL, static_cast<WPARAM>(edit.selection().start), edit.selection().end);
        break;
      }
      case ControlKind::kListBox:
        RefreshList(s, control, static_cast<const ListBoxModel&>(model));
        break;
      case ControlKind::kComboBox: {
        const auto& combo = static_cast<const ComboBoxModel&>(model);
        // Compares the count, then row by row, and refills only on a mismatch. Each row is read
        // into a length + 1 buffer cut to the length returned.
        bool same = static_cast<int>(SendMessageW(control, CB_GETCOUNT, 0, 0)) == combo.count();
        for (int i = 0; same && i < combo.count(); ++i) {
          std::string row(static_cast<std::size_t>(SendMessageA(control, CB_GETLBTEXTLEN, i, 0)) + 1, '\0');
          row.resize(static_cast<std::size_t>(SendMessageA(control, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(row.data()))));
          same = row == combo.rows()[static_cast<std::size_t>(i)];
        }
        if (!same) {
          SendMessageW(control, CB_RESETCONTENT, 0, 0);
          // Inserted at their index: the model has sorted them already.
          for (const std::string& row : combo.rows()) {
            // Index -1 adds the row at the end, in model order.
            SendMessageA(control, CB_INSERTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(row.c_str()));
          }
        }
        SendMessageW(control, CB_SETCURSEL, static_cast<WPARAM>(combo.curSel()), 0);
        if (TextOf(control) != combo.text()) SetWindowTextA(control, combo.text().c_str());
        const TextSelection sel = combo.editSelection();
        // Start and end are packed into the low and high words of lParam.
        SendMessageW(control, CB_SETEDITSEL, 0, MAKELPARAM(sel.start, sel.end));
        break;
      }
      case ControlKind::kProgress: {
        const auto& progress = static_cast<const ProgressModel&>(model);
        // The 32-bit range message takes both limits in full, with no 16-bit packing.
        SendMessageW(control, PBM_SETRANGE32, static_cast<WPARAM>(progress.lower()), progress.upper());
        SendMessageW(control, PBM_SETPOS, static_cast<WPARAM>(progress.pos()), 0);
        break;
      }
      default:
        // Other kinds, such as statics and buttons, show their model text as window text.
        if (TextOf(control) != model.text()) SetWindowTextA(control, model.text().c_str());
        break;
    }
    s.refreshing = wasRefreshing;
  }

  // The log grows by appends; only a change that was not one refills.
  void RefreshList(Shown& s, ::HWND control, const ListBoxModel& list) {
    // Per list id; first use value-initializes it to 0.
    std::uint64_t& seen = s.listRevision[list.id()];
    const int shown = static_cast<int>(SendMessageW(control, LB_GETCOUNT, 0, 0));
    // A reorder since the last refresh, or fewer rows in the model than shown, clears the list.
    // Otherwise rows are only appended: with 10 shown and 12 in the model, rows 10 and 11 are
    // added.
    if (list.lastReorderRevision() > seen || shown > list.count()) {
      SendMessageW(control, LB_RESETCONTENT, 0, 0);
    }
    // Redraw is off while rows go in; InvalidateRect below repaints once at the end.
    SendMessageW(control, WM_SETREDRAW, FALSE, 0);
    // Counted again after a possible reset, so the loop starts at 0 after a refill.
    for (int i = static_cast<int>(SendMessageW(control, LB_GETCOUNT, 0, 0)); i < list.count(); ++i) {
      SendMessageA(control, LB_INSERTSTRING, static_cast<WPARAM>(-1),
                   reinterpret_cast<LPARAM>(list.rows()[static_cast<std::size_t>(i)].c_str()));
    }
    SendMessageW(control, WM_SETREDRAW, TRUE, 0);
    // Records the revision shown, so the same reorder does not refill the list again.
    seen = list.revision();
    SendMessageW(control, LB_SETCURSEL, static_cast<WPARAM>(list.curSel()), 0);
    // Set after the selection because LB_SETCURSEL can scroll the selected row into view; the
    // model's top row wins.
    SendMessageW(control, LB_SETTOPINDEX, static_cast<WPARAM>(list.topIndex()), 0);
    InvalidateRect(control, nullptr, TRUE);
  }

  // The system's icon for one of the layer's pictures, made once.
  ::HICON IconHandle(const Icon* image) {
    // One handle per Icon address, made on first use and destroyed with the view.
    if (image == nullptr || image->width <= 0 || image->height <= 0) return nullptr;
    auto it = icons_.find(image);
    if (it != icons_.end()) return it->second;
    BITMAPV5HEADER header{};
    header.bV5Size = sizeof(header);
    header.bV5Width = image->width;
    // A negative height makes the bitmap top-down.
    header.bV5Height = -image->height;  // top row first
    header.bV5Planes = 1;
    header.bV5BitCount = 32;
    header.bV5Compression = BI_BITFIELDS;
    // The masks match Icon's 0xAARRGGBB layout, so pixels copy unchanged.
    header.bV5RedMask = 0x00FF0000;
    header.bV5GreenMask = 0x0000FF00;
    header.bV5BlueMask = 0x000000FF;
    header.bV5AlphaMask = 0xFF000000;
    void* bits = nullptr;
    HDC dc = GetDC(nullptr);
    HBITMAP colour = CreateDIBSection(dc, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits, nullptr, 0);
    ReleaseDC(nullptr, dc);
    if (colour == nullptr) return nullptr;
    std::copy(image->argb.begin(), image->argb.end(), static_cast<std::uint32_t*>(bits));
    HBITMAP mask = CreateBitmap(image->width, image->height, 1, 1, nullptr);
    // fIcon TRUE with no hotspot. CreateIconIndirect copies both bitmaps, so they are deleted
    // right after.
    ICONINFO info{TRUE, 0, 0, mask, colour};
    ::HICON icon = CreateIconIndirect(&info);
    DeleteObject(colour);
    DeleteObject(mask);
    icons_[image] = icon;
    return icon;
  }

  ::HWND ActiveWindow() const {
    ::HWND active = GetActiveWindow();
    // Without an active window, any visible attached dialog owns the box; map order is
    // unspecified.
    if (active != nullptr) return active;
    for (const auto& [dialog, shown] : shown_) {
      if (IsWindowVisible(shown->hwnd)) return shown->hwnd;
    }
    return nullptr;
  }

  // Owns each record; the pointers in DWLP_USER and in the list subclasses point into these
  // records until Detach.
  std::unordered_map<CDialog*, std::unique_ptr<Shown>> shown_;
  std::unordered_map<const Icon*, ::HICON> icons_;
};

}  // namespace

// make_shared gives enable_shared_from_this its owner.
std::shared_ptr<View> MakeWin32View() { return std::make_shared<Win32View>(); }

// 0 when the dialog has no window model, its view is not this Win32 view, or it is not attached.
// Id 0 gives the dialog's window; otherwise GetDlgItem, which is 0 for an unknown id.
std::uintptr_t Win32WindowOf(CDialog& dialog, int id) {
  DialogWindow* w = dialog.window();
  if (w == nullptr) return 0;
  auto* view = dynamic_cast<Win32View*>(w->view());
  if (view == nullptr) return 0;
  ::HWND window = view->WindowOf(dialog);
  if (window == nullptr) return 0;
  return reinterpret_cast<std::uintptr_t>(id == 0 ? window : GetDlgItem(window, id));
}

// Captures the whole window rectangle, frame included, into `picture`; false leaves `picture`
// untouched.
bool Win32CaptureWindow(CDialog& dialog, Icon* picture) {
  auto window = reinterpret_cast<::HWND>(Win32WindowOf(dialog));
  if (window == nullptr || picture == nullptr) return false;
  RECT r{};
  GetWindowRect(window, &r);
  const int width = r.right - r.left, height = r.bottom - r.top;
  if (width <= 0 || height <= 0) return false;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = width;
  // A negative height makes the bitmap top-down, matching Icon's row order.
  info.bmiHeader.biHeight = -height;  // top row first
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  ReleaseDC(nullptr, screen);
  bool drawn = false;
  if (bitmap != nullptr) {
    HGDIOBJ old = SelectObject(dc, bitmap);
    // With the full content: the children and what the compositor draws.
    constexpr UINT kRenderFullContent = 2;
    drawn = PrintWindow(window, dc, kRenderFullContent) != FALSE;
    // Flushes GDI's pending drawing before the pixels are read.
    GdiFlush();
    if (drawn) {
      const auto* pixels = static_cast<const std::uint32_t*>(bits);
      picture->width = width;
      picture->height = height;
      picture->argb.assign(pixels, pixels + static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
      // Every pixel is made opaque, since the captured top byte is not treated as alpha.
      for (std::uint32_t& p : picture->argb) p |= 0xFF000000u;
    }
    // The bitmap is deselected before it is deleted.
    SelectObject(dc, old);
    DeleteObject(bitmap);
  }
  DeleteDC(dc);
  return drawn;
}

}  // namespace korrin::window
