// Dialogs and their windows: creation from the template, message routing,
// the dialog manager's keys, timers, the window menu, painting, modal runs
// and data exchange.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/window/layer_internal.h"

namespace korrin::window {

// Returns the installed loop, or null after telling the developer on stderr what is missing; every
// caller checks for null itself.
std::shared_ptr<EventLoop> detail::LoopForWindows() {
  std::shared_ptr<EventLoop> loop = CurrentEventLoop();
  if (loop == nullptr) {
    std::fprintf(stderr, "window layer: no event loop is installed; the front end installs one "
                         "(InstallEventLoop) before its first window\n");
  }
  return loop;
}

namespace {

using detail::AddWindow;
using detail::EnsureDispatcher;
using detail::FindWindow;
using detail::ForgetRegistrations;
using detail::LoopForWindows;
using detail::RemoveWindow;
using detail::TheHooks;

// On another thread than the installed loop's. Without a loop this is
// false, and making the window then says what is missing.
bool OffTheLoopThread() {
  const std::shared_ptr<EventLoop> loop = CurrentEventLoop();
  return loop != nullptr && !loop->IsLoopThread();
}

// With both boxes the menu is Restore, Minimize, Maximize, a separator and Close. With neither it
// is Close alone, without a separator. Restore is listed whenever either box is.
std::vector<CMenu::Item> StandardWindowMenu(UINT style) {
  std::vector<CMenu::Item> items;
  const bool minimize = (style & WS_MINIMIZEBOX) != 0;
  const bool maximize = (style & WS_MAXIMIZEBOX) != 0;
  if (minimize || maximize) items.push_back({CMenu::MF_STRING, SC_RESTORE, "&Restore"});
  if (minimize) items.push_back({CMenu::MF_STRING, SC_MINIMIZE, "Mi&nimize"});
  if (maximize) items.push_back({CMenu::MF_STRING, SC_MAXIMIZE, "Ma&ximize"});
  if (!items.empty()) items.push_back({CMenu::MF_SEPARATOR, 0, {}});
  items.push_back({CMenu::MF_STRING, SC_CLOSE, "&Close\tAlt+F4"});
  return items;
}

// What the headless backend shows of a maximised or minimised window: a
// 1024 x 768 screen, and the classic minimised client area of a 32-pixel
// icon with a 2-pixel margin.
constexpr int kHeadlessScreenWidth = 1024;
constexpr int kHeadlessScreenHeight = 768;
constexpr int kHeadlessIconicClient = 36;

}  // namespace

// A separator keeps only its flags; id 0 and an empty text replace what was passed. Always answers
// TRUE.
BOOL CMenu::AppendMenu(UINT flags, UINT id, const std::string& text) {
  if ((flags & MF_SEPARATOR) != 0) {
    items_.push_back({flags, 0, {}});
  } else {
    items_.push_back({flags, id, text});
  }
  return TRUE;
}

// Starts a fresh paint record for the window and hands out a device context that DrawIcon needs to
// be nonzero. With no dialog or no window, hdc_ stays 0 and every DrawIcon is ignored.
CPaintDC::CPaintDC(CDialog* dialog) : dialog_(dialog), hdc_(0) {
  if (dialog_ == nullptr || dialog_->window() == nullptr) return;
  PaintRecord& record = dialog_->window()->paintInProgress();
  record = PaintRecord{};
  record.began = true;
  // A device context value of our own: nonzero, and tied to the window.
  hdc_ = static_cast<WPARAM>(0xDC000000u) ^ static_cast<WPARAM>(dialog_->GetSafeHwnd());
}

CPaintDC::~CPaintDC() = default;

WPARAM CPaintDC::GetSafeHdc() const { return hdc_; }

// Nothing is drawn; the position and icon are appended to the window's paint record.
void CPaintDC::DrawIcon(int x, int y, HICON icon) {
  if (hdc_ == 0 || dialog_->window() == nullptr) return;
  dialog_->window()->paintInProgress().icons.push_back({x, y, icon});
}

// A window's timers, by the program's ids, on the loop it was made on. A
// stopped timer keeps its entry (loopId 0) for the next SetTimer.
struct DialogWindow::Timers {
  struct Entry {
    EventLoop::TimerId loopId = 0;
    UINT period = 0;
  };
  explicit Timers(std::shared_ptr<EventLoop> eventLoop) : loop(std::move(eventLoop)) {}
  // Stops every running loop timer when the window is destroyed, so no tick is left pointing at
  // it. Stopped entries (loopId 0) are skipped.
  ~Timers() {
    for (const auto& [id, entry] : timers) {
      if (entry.loopId != 0) loop->StopTimer(entry.loopId);
    }
  }
  std::shared_ptr<EventLoop> loop;
  std::unordered_map<UINT_PTR, Entry> timers;
};

// The template's size, converted from dialog units with the view's font metrics, becomes the
// normal client size. Each control's model type is picked by its class name, and an unknown class
// gets the plain ControlModel. Models keep template order, which both Enter's default-button
// search and the first-focus search follow.
DialogWindow::DialogWindow(CDialog& dialog, HWND hwnd, std::shared_ptr<View> view, FontMetrics metrics,
                           std::shared_ptr<EventLoop> loop)
    : dialog_(dialog),
      hwnd_(hwnd),
      view_(std::move(view)),
      metrics_(metrics),
      timers_(std::make_unique<Timers>(std::move(loop))) {
  const DialogTemplate& t = dialog.dialogTemplate();
  const Rect size = DialogUnitsToPixels(metrics_, 0, 0, t.cx, t.cy);
  templateSize_ = {0, 0, size.Width(), size.Height()};
  clientWidth_ = templateSize_.Width();
  clientHeight_ = templateSize_.Height();
  for (const ControlTemplate& c : t.controls) {
    const Rect r = DialogUnitsToPixels(metrics_, c.x, c.y, c.cx, c.cy);
    std::unique_ptr<ControlModel> model;
    if (c.className == "EDIT") {
      model = std::make_unique<EditModel>(*this, c, r);
    } else if (c.className == "LISTBOX") {
      model = std::make_unique<ListBoxModel>(*this, c, r, metrics_.charHeight);
    } else if (c.className == "COMBOBOX") {
      model = std::make_unique<ComboBoxModel>(*this, c, r);
    } else if (c.className == "msctls_progress32") {
      model = std::make_unique<ProgressModel>(*this, c, r);
    } else {
      model = std::make_unique<ControlModel>(*this, c, r);
    }
    controls_.push_back(std::move(model));
  }
  // Without WS_SYSMENU the menu stays empty, and hasSystemMenu keeps it from being shown.
  if ((t.style & WS_SYSMENU) != 0) systemMenu_.Reset(StandardWindowMenu(t.style));
}

DialogWindow::~DialogWindow() {
  // Set first so that NotifyChanged sends no view refresh while members are being torn down;
  // GetDlgItem's objects go next.
  destroying_ = true;
  items_.clear();
  // Member objects bound by data exchange are detached with their controls.
  for (auto& control : controls_) {
    if (control->boundTo_ != nullptr) {
      control->boundTo_->model_ = nullptr;
      control->boundTo_ = nullptr;
    }
  }
}

// Linear search in template order; when two controls share an id, the first one is found.
ControlModel* DialogWindow::Control(int id) const {
  for (const auto& control : controls_) {
    if (control->id() == id) return control.get();
  }
  return nullptr;
}

void DialogWindow::SetEnabled(bool enabled) {
  if (enabled_ == enabled) return;
  enabled_ = enabled;
  NotifyChanged(0);
}

// Id 0 removes the focus. A missing, hidden or disabled control refuses it with false. Focusing
// the already focused control answers true without a refresh.
bool DialogWindow::SetFocus(int id) {
  ControlModel* control = id == 0 ? nullptr : Control(id);
  if (id != 0 && (control == nullptr || !control->visible() || !control->enabled())) return false;
  if (focusedId_ == id) return true;
  focusedId_ = id;
  // A combo box selects the whole of its edit field when it gets the focus.
  if (auto* combo = dynamic_cast<ComboBoxModel*>(control)) combo->SetEditSelection(0, -1);
  NotifyChanged(0);
  return true;
}

bool DialogWindow::hasSystemMenu() const { return (dialog_.dialogTemplate().style & WS_SYSMENU) != 0; }

void DialogWindow::SetIcon(HICON icon, bool big) {
  (big ? bigIcon_ : smallIcon_) = icon;
  NotifyChanged(0);
}

// The view is refreshed only once CreateWindowAndInit has set shown_, so changes made during
// WM_INITDIALOG produce no refresh; none is sent during destruction either.
void DialogWindow::NotifyChanged(int id) {
  if (shown_ && !destroying_ && view_) view_->Refresh(dialog_, id);
}

// Goes straight through the dialog's SendMessage, so the handler runs before the operator call
// returns.
void DialogWindow::SendCommand(int id, UINT code) {
  dialog_.SendMessage(WM_COMMAND, MakeCommandParam(id, code), 0);
}

// Every operator input guarded by enabled_ is dropped while the dialog is disabled, for example as
// the owner of a running modal dialog.
void DialogWindow::OperatorClick(int id) {
  if (!enabled_) return;
  ControlModel* control = Control(id);
  if (control == nullptr || !control->enabled() || control->kind() != ControlKind::kPushButton) return;
  SendCommand(id, BN_CLICKED);
}

void DialogWindow::OperatorKey(DialogKey key) {
  if (!enabled_) return;
  switch (key) {
    case DialogKey::kEnter: {
      // A focused push button takes Enter itself; otherwise the dialog's
      // default push button does, or IDOK when it has none.
      ControlModel* focused = focusedId_ != 0 ? Control(focusedId_) : nullptr;
      // Fallback: with no focused push button and no default push button, Enter sends IDOK, even
      // when no control has that id.
      int id = IDOK;
      if (focused != nullptr && focused->kind() == ControlKind::kPushButton) {
        id = focused->id();
      } else {
        for (const auto& control : controls_) {
          if (control->IsDefaultPushButton()) {
            id = control->id();
            break;
          }
        }
      }
      ControlModel* target = Control(id);
      // A target that exists but is disabled swallows Enter. A missing IDOK control does not, and
      // WindowProc turns the command into OnOK.
      if (target != nullptr && !target->enabled()) return;
      SendCommand(id, BN_CLICKED);
      return;
    }
    case DialogKey::kEscape: {
      ControlModel* cancel = Control(IDCANCEL);
      // The same rule for Escape: a disabled Cancel button blocks it, a missing one does not.
      if (cancel != nullptr && !cancel->enabled()) return;
      SendCommand(IDCANCEL, BN_CLICKED);
      return;
    }
    case DialogKey::kAltSpace:
      OpenWindowMenu(0, 0);
      return;
  }
}

void DialogWindow::OperatorFocus(int id) {
  if (!enabled_) return;
  (void)SetFocus(id);
}

void DialogWindow::OperatorEditText(int id, const std::string& text, TextSelection selection) {
  if (!enabled_) return;
  ControlModel* control = Control(id);
  if (control == nullptr || !control->enabled()) return;
  // Typed text reaches only edit and combo models; other kinds ignore it.
  if (auto* edit = dynamic_cast<EditModel*>(control)) edit->OperatorEdited(text, selection);
  if (auto* combo = dynamic_cast<ComboBoxModel*>(control)) combo->OperatorEdited(text, selection);
}

void DialogWindow::OperatorSelectComboRow(int id, int row) {
  if (!enabled_) return;
  auto* combo = dynamic_cast<ComboBoxModel*>(Control(id));
  // Rows outside 0..count-1 are dropped before anything changes. Focus moves first, then the row
  // is taken, so a CBN_SELCHANGE handler sees the new selection.
  if (combo == nullptr || !combo->enabled() || row < 0 || row >= combo->count()) return;
  (void)SetFocus(id);
  combo->OperatorSelected(row);
  SendCommand(id, CBN_SELCHANGE);
}

void DialogWindow::OperatorSelectListRow(int id, int row) {
  if (!enabled_) return;
  auto* list = dynamic_cast<ListBoxModel*>(Control(id));
  if (list == nullptr || !list->enabled() || row < 0 || row >= list->count()) return;
  (void)SetFocus(id);
  list->OperatorSelected(row);
  // Without LBS_NOTIFY the selection still changes, but no command is sent.
  if ((list->style() & LBS_NOTIFY) != 0) SendCommand(id, LBN_SELCHANGE);
}

void DialogWindow::OperatorScrollList(int id, int topIndex) {
  // Scrolling checks neither the dialog's nor the list's enabled state.
  if (auto* list = dynamic_cast<ListBoxModel*>(Control(id))) list->OperatorScrolled(topIndex);
}

void DialogWindow::OperatorContextMenu(int x, int y) {
  if (!enabled_) return;
  OpenWindowMenu(x, y);
}

void DialogWindow::OperatorCloseButton() {
  if (!enabled_) return;
  dialog_.SendMessage(WM_SYSCOMMAND, SC_CLOSE, 0);
}

// Empty without WS_SYSMENU. Each item is enabled unless MF_GRAYED, and Restore, Minimize and
// Maximize are also greyed in the state they would set. A maximised window, for example, offers
// Restore and Minimize but not Maximize.
std::vector<MenuEntry> DialogWindow::WindowMenuEntries() const {
  std::vector<MenuEntry> entries;
  if (!hasSystemMenu()) return entries;
  for (const CMenu::Item& item : systemMenu_.items()) {
    MenuEntry entry;
    if ((item.flags & CMenu::MF_SEPARATOR) != 0) {
      entry.separator = true;
      entries.push_back(entry);
      continue;
    }
    entry.id = item.id;
    entry.text = item.text;
    entry.enabled = (item.flags & CMenu::MF_GRAYED) == 0;
    switch (item.id) {
      case SC_RESTORE:
        entry.enabled = entry.enabled && state_ != WindowState::kNormal;
        break;
      case SC_MINIMIZE:
        entry.enabled = entry.enabled && state_ != WindowState::kMinimized;
        break;
      case SC_MAXIMIZE:
        entry.enabled = entry.enabled && state_ != WindowState::kMaximized;
        break;
      default:
        break;
    }
    entries.push_back(entry);
  }
  return entries;
}

void DialogWindow::OpenWindowMenu(int x, int y) {
  if (!enabled_ || !hasSystemMenu()) return;
  const std::vector<MenuEntry> entries = WindowMenuEntries();
  UINT chosen = 0;
  detail::Hooks& hooks = TheHooks();
  // An installed hook takes precedence over the view; 0 from either one means the menu was
  // dismissed.
  if (hooks.popupMenu) {
    chosen = hooks.popupMenu(dialog_, entries);
  } else if (view_) {
    chosen = view_->TrackPopupMenu(dialog_, entries, x, y);
  }
  if (chosen == 0) return;
  // Only an entry that was there and enabled can be chosen.
  const bool offered = std::any_of(entries.begin(), entries.end(),
                                   [chosen](const MenuEntry& e) { return !e.separator && e.enabled && e.id == chosen; });
  if (offered) OperatorWindowMenuCommand(chosen);
}

void DialogWindow::OperatorWindowMenuCommand(UINT id) { dialog_.SendMessage(WM_SYSCOMMAND, id, 0); }

// Normal restores the template size. Maximised takes at least the headless screen size: a 300x200
// template gives 1024x768, and a 1200x200 one gives 1200x768. Minimised gives 36x36.
void DialogWindow::ApplyState(WindowState state) {
  const WindowState previous = state_;
  state_ = state;
  switch (state) {
    case WindowState::kNormal:
      clientWidth_ = templateSize_.Width();
      clientHeight_ = templateSize_.Height();
      break;
    case WindowState::kMaximized:
      clientWidth_ = std::max(templateSize_.Width(), kHeadlessScreenWidth);
      clientHeight_ = std::max(templateSize_.Height(), kHeadlessScreenHeight);
      break;
    case WindowState::kMinimized:
      clientWidth_ = kHeadlessIconicClient;
      clientHeight_ = kHeadlessIconicClient;
      break;
  }
  NotifyChanged(0);
  // Only on entering the minimised state is a WM_PAINT posted, so OnPaint runs for the iconic
  // window after this handler has returned.
  if (state == WindowState::kMinimized && previous != WindowState::kMinimized) {
    (void)korrin::window::PostMessage(hwnd_, WM_PAINT, 0, 0);
  }
}

// The platform's report: its sizes are taken as given and, unlike ApplyState, no refresh is sent;
// the same minimise paint is posted.
void DialogWindow::PlatformStateChanged(WindowState state, int clientWidth, int clientHeight) {
  const WindowState previous = state_;
  state_ = state;
  clientWidth_ = clientWidth;
  clientHeight_ = clientHeight;
  if (state == WindowState::kMinimized && previous != WindowState::kMinimized) {
    (void)korrin::window::PostMessage(hwnd_, WM_PAINT, 0, 0);
  }
}

bool DialogWindow::HasTimer(UINT_PTR id) const {
  auto it = timers_->timers.find(id);
  // A stopped timer keeps its entry with loopId 0 and so counts as not running.
  return it != timers_->timers.end() && it->second.loopId != 0;
}

std::optional<UINT> DialogWindow::TimerInterval(UINT_PTR id) const {
  if (!HasTimer(id)) return std::nullopt;
  return timers_->timers.at(id).period;
}

CDialog::CDialog(const DialogTemplate& dialogTemplate, CDialog* parent) : template_(dialogTemplate), parent_(parent) {}

CDialog::~CDialog() {
  if (window_) DestroyWindowNow();
}

// Refused when a window already exists or when called off the loop thread. The handle is
// registered before the window is built, so handlers can post to it from WM_INITDIALOG. The window
// is shown and the view attached only after that message.
bool CDialog::CreateWindowAndInit() {
  if (window_) return false;
  std::shared_ptr<EventLoop> loop = LoopForWindows();
  if (loop == nullptr || !loop->IsLoopThread()) return false;
  EnsureDispatcher(loop);
  std::shared_ptr<View> view = CurrentView();
  const FontMetrics metrics = view ? view->Metrics(template_) : FontMetrics{};
  hwnd_ = AddWindow(this);
  window_ = std::make_unique<DialogWindow>(*this, hwnd_, view, metrics, std::move(loop));
  ended_ = false;
  result_ = -1;
  // TRUE from WM_INITDIALOG: the dialog manager gives the focus to the first
  // control that takes it by Tab.
  if (SendMessage(WM_INITDIALOG, 0, 0) != FALSE && window_) {
    for (const auto& control : window_->controls()) {
      if (control->tabStop() && control->visible() && control->enabled()) {
        (void)window_->SetFocus(control->id());
        break;
      }
    }
  }
  // A WM_INITDIALOG handler that destroyed the window leaves window_ empty, and creation reports
  // failure.
  if (!window_) return false;
  window_->shown_ = true;
  if (view) view->Attach(*this);
  if (TheHooks().modal) TheHooks().modal(*this, true);
  return true;
}

// Order: re-enable a disabled owner, drop main-window status, and detach the view while the window
// still exists. Then remove the handle so posts to it find nothing, and destroy the window, whose
// Timers stop their loop timers.
void CDialog::DestroyWindowNow() {
  if (!window_) return;
  if (disabledOwner_ != nullptr) {
    // The owner may have ended meanwhile; only a live one is enabled again.
    if (CDialog* owner = FindWindow(disabledOwnerHwnd_); owner == disabledOwner_ && owner->window_) {
      owner->window_->SetEnabled(true);
    }
    disabledOwner_ = nullptr;
  }
  if (MainWindow() == this) SetMainWindow(nullptr);
  if (window_->shown_ && window_->view_) window_->view_->Detach(*this);
  window_->shown_ = false;
  ForgetRegistrations(hwnd_);
  RemoveWindow(hwnd_);
  window_.reset();
  hwnd_ = kNoWindow;
}

// The owner is the parent, else the main window, never the dialog itself. It is disabled only if
// it was enabled, so this run never re-enables an owner that was already disabled. Returns -1 when
// no window can be made, else result_ as EndDialog last set it (-1 from creation otherwise).
INT_PTR CDialog::DoModal() {
  if (window_ || OffTheLoopThread()) return -1;
  CDialog* owner = parent_ != nullptr ? parent_ : MainWindow();
  if (owner == this) owner = nullptr;
  CDialog* disabled = nullptr;
  if (owner != nullptr && owner->window_ && owner->window_->enabled()) {
    owner->window_->SetEnabled(false);
    disabled = owner;
  }
  disabledOwner_ = disabled;
  disabledOwnerHwnd_ = disabled != nullptr ? disabled->hwnd_ : kNoWindow;
  if (!CreateWindowAndInit()) {
    if (disabled != nullptr && disabled->window_) disabled->window_->SetEnabled(true);
    disabledOwner_ = nullptr;
    return -1;
  }
  // An EndDialog during WM_INITDIALOG has already set ended_, so no modal run starts.
  if (!ended_ && window_) {
    // The run lives in this frame. modalRun_ points at it only while Run() is in progress, so
    // EndDialog can exit it, and it is cleared before the run is destroyed.
    const std::unique_ptr<ModalRun> run = window_->timers_->loop->NewModalRun();
    modalRun_ = run.get();
    run->Run();
    modalRun_ = nullptr;
  }
  if (TheHooks().modal) TheHooks().modal(*this, false);
  const INT_PTR result = result_;
  DestroyWindowNow();
  return result;
}

// Outside a modal run (during WM_INITDIALOG, or for a modeless dialog) it only records the result
// and ended_.
void CDialog::EndDialog(int result) {
  result_ = result;
  ended_ = true;
  if (modalRun_ != nullptr) modalRun_->Exit();
}

BOOL CDialog::Create() { return CreateWindowAndInit() ? TRUE : FALSE; }

void CDialog::DestroyWindow() {
  if (!window_) return;
  if (TheHooks().modal) TheHooks().modal(*this, false);
  DestroyWindowNow();
}

// TRUE whenever a window exists, whatever DoDataExchange does, so OnOK then always ends the dialog
// with IDOK.
BOOL CDialog::UpdateData(BOOL saveAndValidate) {
  if (!window_) return FALSE;
  CDataExchange exchange(this, saveAndValidate);
  DoDataExchange(&exchange);
  return TRUE;
}

void CDialog::DoDataExchange(CDataExchange* /*pDX*/) {}

BOOL CDialog::OnInitDialog() {
  (void)UpdateData(FALSE);
  return TRUE;
}

void CDialog::OnOK() {
  if (!UpdateData(TRUE)) return;
  EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

// WM_INITDIALOG's answer decides the first focus. BN_CLICKED from IDOK or IDCANCEL reaches OnOK or
// OnCancel. System commands and paint go through virtual handlers whose base versions call
// Default, and everything else goes to Default directly.
LRESULT CDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      return OnInitDialog();
    case WM_COMMAND:
      if (CommandCode(wParam) == BN_CLICKED) {
        if (CommandId(wParam) == IDOK) {
          OnOK();
          return 0;
        }
        if (CommandId(wParam) == IDCANCEL) {
          OnCancel();
          return 0;
        }
      }
      return Default(message, wParam, lParam);
    case WM_SYSCOMMAND:
      OnSysCommand(static_cast<UINT>(wParam), lParam);
      return 0;
    case WM_PAINT:
      OnPaint();
      return 0;
    default:
      return Default(message, wParam, lParam);
  }
}

LRESULT CDialog::Default(UINT message, WPARAM wParam, LPARAM lParam) {
  if (!window_) return 0;
  switch (message) {
    case WM_SYSCOMMAND:
      // Only the masked bits pick the command, so an SC_CLOSE with low bits set still closes.
      // Minimise and maximise need the matching box in the template's style; restore needs none.
      switch (static_cast<UINT>(wParam) & 0xFFF0) {
        case SC_CLOSE:
          SendMessage(WM_CLOSE, 0, 0);
          break;
        case SC_MINIMIZE:
          if ((template_.style & WS_MINIMIZEBOX) != 0) window_->ApplyState(WindowState::kMinimized);
          break;
        case SC_MAXIMIZE:
          if ((template_.style & WS_MAXIMIZEBOX) != 0) window_->ApplyState(WindowState::kMaximized);
          break;
        case SC_RESTORE:
          window_->ApplyState(WindowState::kNormal);
          break;
        default:
          break;  // moving and sizing are the window manager's
      }
      return 0;
    case WM_CLOSE:
      // The dialog manager turns a close into the Cancel command.
      SendMessage(WM_COMMAND, MakeCommandParam(IDCANCEL, BN_CLICKED), 0);
      return 0;
    case WM_ICONERASEBKGND:
      // Records the erase and the device context it came with; 1 answers that the background was
      // erased.
      window_->lastPaint_.iconBackgroundErased = true;
      window_->lastPaint_.erasedDc = wParam;
      return 1;
    case WM_PAINT:
      window_->lastPaint_ = PaintRecord{};
      return 0;
    case WM_SETICON: {
      // Any wParam other than ICON_BIG sets the small icon. The previous icon of that size is the
      // result.
      const bool big = wParam == ICON_BIG;
      HICON previous = window_->icon(big);
      window_->SetIcon(reinterpret_cast<HICON>(lParam), big);
      return reinterpret_cast<LRESULT>(previous);
    }
    case WM_DEVICECHANGE:
      return TRUE;
    default:
      return 0;
  }
}

void CDialog::OnSysCommand(UINT id, LPARAM lParam) { (void)Default(WM_SYSCOMMAND, id, lParam); }

void CDialog::OnPaint() { (void)Default(WM_PAINT, 0, 0); }

LRESULT CDialog::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  if (!window_) return 0;
  if (TheHooks().spy) TheHooks().spy(hwnd_, message, wParam, lParam);
  return WindowProc(message, wParam, lParam);
}

bool CDialog::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  return korrin::window::PostMessage(hwnd_, message, wParam, lParam);
}

UINT_PTR CDialog::SetTimer(UINT_PTR id, UINT elapseMs) {
  if (!window_ || id == 0) return 0;
  EventLoop& loop = *window_->timers_->loop;
  // operator[] creates an entry for a new id; a stopped entry is reused.
  DialogWindow::Timers::Entry& entry = window_->timers_->timers[id];
  // Setting a running id again restarts it with the new period.
  if (entry.loopId != 0) loop.StopTimer(entry.loopId);
  // The window system's shortest period is 10 ms.
  entry.period = std::clamp<UINT>(elapseMs, 10, static_cast<UINT>(INT_MAX));
  entry.loopId = loop.StartTimer(entry.period, [this, id] {
    // The tick rechecks window_ before sending WM_TIMER; destroying the window also stops every
    // timer through Timers.
    if (window_) SendMessage(WM_TIMER, id, 0);
  });
  // The id on success, 0 when the loop gave no timer.
  return entry.loopId != 0 ? id : 0;
}

BOOL CDialog::KillTimer(UINT_PTR id) {
  if (!window_) return FALSE;
  auto& timers = window_->timers_->timers;
  auto it = timers.find(id);
  if (it == timers.end() || it->second.loopId == 0) return FALSE;
  // KillTimer is often called from the timer's own tick; the loop allows
  // that, and no tick comes after it.
  window_->timers_->loop->StopTimer(it->second.loopId);
  it->second.loopId = 0;
  return TRUE;
}

bool CDialog::IsTimerRunning(UINT_PTR id) const { return window_ && window_->HasTimer(id); }

CWnd* CDialog::GetDlgItem(int id) {
  if (!window_) return nullptr;
  ControlModel* control = window_->Control(id);
  if (control == nullptr) return nullptr;
  // The CWnd is made on first request and kept until the window goes, so repeated calls return the
  // same object. It is not recorded in boundTo_ and stays separate from any DDX_Control binding.
  auto& slot = window_->items_[id];
  if (!slot) {
    slot = std::make_unique<CWnd>();
    slot->model_ = control;
  }
  return slot.get();
}

CMenu* CDialog::GetSystemMenu(BOOL revert) {
  if (!window_ || !window_->hasSystemMenu()) return nullptr;
  // TRUE rebuilds the standard menu and answers null; FALSE returns the live menu, which
  // AppendMenu can extend.
  if (revert) {
    window_->systemMenu_.Reset(StandardWindowMenu(template_.style));
    return nullptr;
  }
  return &window_->systemMenu_;
}

BOOL CDialog::IsIconic() const { return window_ && window_->state() == WindowState::kMinimized ? TRUE : FALSE; }

void CDialog::GetClientRect(Rect* rect) const {
  if (rect == nullptr) return;
  *rect = window_ ? window_->clientRect() : Rect{};
}

void CDialog::SetIcon(HICON icon, BOOL big) {
  (void)SendMessage(WM_SETICON, big ? ICON_BIG : ICON_SMALL, reinterpret_cast<LPARAM>(icon));
}

HICON CDialog::GetIcon(BOOL big) const { return window_ ? window_->icon(big != FALSE) : nullptr; }

int CDialog::FocusedControlId() const { return window_ ? window_->focusedId() : 0; }

// Data exchange.
namespace {
// Null for a null exchange, a dialog without a window, or an unknown id; each DDX function then
// changes neither value nor control.
ControlModel* ExchangeTarget(CDataExchange* pDX, int id) {
  if (pDX == nullptr || pDX->dialog_ == nullptr || pDX->dialog_->window() == nullptr) return nullptr;
  return pDX->dialog_->window()->Control(id);
}
}  // namespace

void DDX_Control(CDataExchange* pDX, int id, CWnd& control) {
  // An object that is already bound keeps its binding, so repeated UpdateData calls bind only
  // once. A control bound to another object is moved, and that object becomes unbound.
  if (control.model_ != nullptr) return;
  ControlModel* model = ExchangeTarget(pDX, id);
  if (model == nullptr) return;
  if (model->boundTo_ != nullptr) model->boundTo_->model_ = nullptr;
  control.model_ = model;
  model->boundTo_ = &control;
}

void DDX_Text(CDataExchange* pDX, int id, std::string& value) {
  ControlModel* model = ExchangeTarget(pDX, id);
  if (model == nullptr) return;
  // Saving copies the control's text into value. Loading goes through the model's SetText, so an
  // edit puts the caret at the start and a focused combo selects its whole text.
  if (pDX->m_bSaveAndValidate) {
    value = model->text();
  } else {
    model->SetText(value);
  }
}

void DDX_CBString(CDataExchange* pDX, int id, std::string& value) {
  ControlModel* model = ExchangeTarget(pDX, id);
  if (model == nullptr) return;
  if (pDX->m_bSaveAndValidate) {
    value = model->text();
    return;
  }
  auto* combo = dynamic_cast<ComboBoxModel*>(model);
  // Loading a combo first selects the first row that begins with value, letter case ignored,
  // starting from the top. Only when no row matches, or the control is not a combo, is value set
  // as the text. Rows "Alpha" and "Beta" with value "al" select row 0.
  if (combo == nullptr || combo->SelectString(-1, value) == ComboBoxModel::CB_ERR) model->SetText(value);
}

}  // namespace korrin::window
