// The Win32 view: the test dialog as a real dialog under the window
// system, its controls where the models put them, mirrored from the models
// and reporting the operator's input to them.
#include "platform/window/win32_view.h"

#include <gtest/gtest.h>

#include "window_test_support.h"

namespace korrin::window::testing {
namespace {

constexpr UINT kAboutCommand = 0x0010;
constexpr int kIconId = 901;

// A 16 by 16 picture: opaque red.
Icon RedIcon() { return Icon{16, 16, std::vector<std::uint32_t>(256, 0xFFFF0000)}; }

// Adds the window menu's entries as the program's main window does.
class MenuDialog : public TestDialog {
 public:
  BOOL OnInitDialog() override {
    const BOOL result = TestDialog::OnInitDialog();
    CMenu* menu = GetSystemMenu(FALSE);
    menu->AppendMenu(CMenu::MF_SEPARATOR);
    menu->AppendMenu(CMenu::MF_STRING, kAboutCommand, "&About Korrin_HID...");
    RegisterIconResource(kIconId, RedIcon());
    SetIcon(LoadIcon(kIconId), TRUE);
    return result;
  }
};

// A message the test posts to itself through the layer: it comes after
// whatever was queued before it.
constexpr UINT kQueueDrained = 0x8000 + 0x177;

void PostQueueDrained(CDialog& dialog) { dialog.PostMessage(kQueueDrained); }

}  // namespace
}  // namespace korrin::window::testing

// Below, the system's names: its header's macros rename the layer's.
#include <windows.h>
#include <commctrl.h>

namespace korrin::window::testing {
namespace {

class Win32ViewTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    SetView(MakeWin32View());
    ASSERT_TRUE(dialog.Create());
    window = reinterpret_cast<::HWND>(Win32WindowOf(dialog));
    ASSERT_NE(window, nullptr);
  }
  void TearDown() override {
    dialog.DestroyWindow();
    WindowTest::TearDown();
  }
  ::HWND Control(int id) { return reinterpret_cast<::HWND>(Win32WindowOf(dialog, id)); }

  // What the program's own loop does with what is queued now: a modal run
  // of the installed loop, ended by a message posted behind it (bounded).
  void RunLoopOverQueue() {
    const std::shared_ptr<EventLoop> loop = CurrentEventLoop();
    ASSERT_NE(loop, nullptr);
    std::unique_ptr<ModalRun> run = loop->NewModalRun();
    bool drained = false;
    dialog.onMessage = [&](UINT message, WPARAM, LPARAM) {
      if (message != kQueueDrained) return;
      drained = true;
      run->Exit();
    };
    const EventLoop::TimerId bound = loop->StartTimer(5000, [&] { run->Exit(); });
    PostQueueDrained(dialog);
    run->Run();
    loop->StopTimer(bound);
    dialog.onMessage = nullptr;
    EXPECT_TRUE(drained) << "the loop did not reach the end of the queue";
  }

  // A key pressed by the operator: it goes to the control with the focus,
  // with Shift held or not, and the loop handles it.
  void Press(WPARAM key, bool shift = false) {
    BYTE keys[256] = {};
    GetKeyboardState(keys);
    keys[VK_SHIFT] = shift ? 0x80 : 0;
    SetKeyboardState(keys);
    PostMessageW(GetFocus(), WM_KEYDOWN, key, 0);
    RunLoopOverQueue();
    keys[VK_SHIFT] = 0;
    SetKeyboardState(keys);
  }

  // The control that has the focus, by its id (a combo box's edit field
  // counts as the combo box).
  int FocusedId() {
    ::HWND focus = GetFocus();
    if (focus != nullptr && GetParent(focus) != window) focus = GetParent(focus);
    return focus == nullptr ? 0 : GetDlgCtrlID(focus);
  }
  static std::string Text(::HWND w) {
    char text[256] = {};
    GetWindowTextA(w, text, sizeof(text));
    return text;
  }

  MenuDialog dialog;
  ::HWND window = nullptr;
};

TEST_F(Win32ViewTest, TheSystemPlacesEveryControlWhereTheModelDoes) {
  RECT client{};
  GetClientRect(window, &client);
  EXPECT_EQ(client.right, dialog.window()->templateWidth());
  EXPECT_EQ(client.bottom, dialog.window()->templateHeight());
  int compared = 0;
  for (const auto& model : dialog.window()->controls()) {
    if (model->id() == -1) continue;
    ::HWND control = Control(model->id());
    ASSERT_NE(control, nullptr) << model->id();
    char className[64] = {};
    GetClassNameA(control, className, sizeof(className));
    EXPECT_EQ(lstrcmpiA(className, model->controlTemplate().className.c_str()), 0) << className;
    RECT r{};
    GetWindowRect(control, &r);
    MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&r), 2);
    const Rect m = model->rect();
    EXPECT_EQ(r.left, m.left) << model->id();
    EXPECT_EQ(r.top, m.top) << model->id();
    EXPECT_EQ(r.right, m.right) << model->id();
    // A drop-down combo's window is its edit field; the template's height
    // is that of the open list.
    if (model->kind() != ControlKind::kComboBox) {
      EXPECT_EQ(r.bottom, m.bottom) << model->id();
    }
    ++compared;
  }
  EXPECT_EQ(compared, 5);
}

TEST_F(Win32ViewTest, RealControlsMirrorTheModels) {
  // First, as the exchange also selects the combo's row matching its value.
  dialog.editText = "typed by the program";
  ASSERT_TRUE(dialog.UpdateData(FALSE));
  for (int i = 0; i < 30; ++i) dialog.list.InsertString(-1, "line " + std::to_string(i));
  dialog.list.SetCurSel(29);
  dialog.combo.AddString("zeta");
  dialog.combo.AddString("alpha");
  dialog.combo.SetCurSel(1);
  dialog.progress.SetPos(57);

  ::HWND list = Control(kList), combo = Control(kCombo);
  EXPECT_EQ(SendMessageA(list, LB_GETCOUNT, 0, 0), 30);
  EXPECT_EQ(SendMessageA(list, LB_GETCURSEL, 0, 0), 29);
  EXPECT_EQ(SendMessageA(list, LB_GETTOPINDEX, 0, 0), dialog.list.GetTopIndex());
  EXPECT_GT(dialog.list.GetTopIndex(), 0);
  EXPECT_EQ(SendMessageA(combo, CB_GETCOUNT, 0, 0), 2);
  EXPECT_EQ(SendMessageA(combo, CB_GETCURSEL, 0, 0), 1);
  EXPECT_EQ(Text(combo), "zeta");
  EXPECT_EQ(SendMessageA(Control(kProgress), PBM_GETPOS, 0, 0), 57);
  EXPECT_EQ(Text(Control(kEdit)), "typed by the program");

  // Not an append: the real list is refilled, not extended.
  dialog.list.InsertString(0, "first");
  char row[64] = {};
  SendMessageA(list, LB_GETTEXT, 0, reinterpret_cast<LPARAM>(row));
  EXPECT_STREQ(row, "first");
  EXPECT_EQ(SendMessageA(list, LB_GETCOUNT, 0, 0), 31);

  dialog.progress.EnableWindow(FALSE);
  EXPECT_FALSE(IsWindowEnabled(Control(kProgress)));
}

TEST_F(Win32ViewTest, InputOnRealControlsReachesTheModels) {
  SendMessageA(Control(kButton), BM_CLICK, 0, 0);
  EXPECT_EQ(dialog.CountCommand(kButton, BN_CLICKED), 1);

  SetWindowTextA(Control(kEdit), "typed by the operator");
  ASSERT_TRUE(dialog.UpdateData(TRUE));
  EXPECT_EQ(dialog.editText, "typed by the operator");

  for (const char* line : {"a", "b", "c"}) dialog.list.InsertString(-1, line);
  dialog.list.SetCurSel(0);
  // The list box's own keyboard handling moves the selection and notifies.
  SendMessageA(Control(kList), WM_KEYDOWN, VK_DOWN, 0);
  EXPECT_EQ(dialog.list.GetCurSel(), 1);
  EXPECT_EQ(dialog.CountCommand(kList, LBN_SELCHANGE), 1);
}

TEST_F(Win32ViewTest, TheSystemMenuCarriesTheProgramsEntriesToItsHandler) {
  HMENU menu = GetSystemMenu(window, FALSE);
  ASSERT_NE(menu, nullptr);
  const int count = GetMenuItemCount(menu);
  ASSERT_GE(count, 2);
  EXPECT_EQ(GetMenuState(menu, static_cast<UINT>(count - 2), MF_BYPOSITION) & MF_SEPARATOR, static_cast<UINT>(MF_SEPARATOR));
  char text[64] = {};
  GetMenuStringA(menu, static_cast<UINT>(count - 1), text, sizeof(text), MF_BYPOSITION);
  EXPECT_STREQ(text, "&About Korrin_HID...");
  EXPECT_EQ(GetMenuItemID(menu, count - 1), kAboutCommand);

  const int before = dialog.Count(WM_SYSCOMMAND);
  SendMessageA(window, WM_SYSCOMMAND, kAboutCommand, 0);
  EXPECT_EQ(dialog.Count(WM_SYSCOMMAND), before + 1);
}

TEST_F(Win32ViewTest, TheRealWindowCarriesTheModelsIcon) {
  for (UINT message : {static_cast<UINT>(WM_QUERYDRAGICON), static_cast<UINT>(WM_GETICON)}) {
    auto icon = reinterpret_cast<::HICON>(SendMessageA(window, message, ICON_BIG, 0));
    ASSERT_NE(icon, nullptr) << message;
    ICONINFO info{};
    ASSERT_TRUE(GetIconInfo(icon, &info));
    BITMAP bitmap{};
    GetObjectA(info.hbmColor, sizeof(bitmap), &bitmap);
    EXPECT_EQ(bitmap.bmWidth, GetSystemMetrics(SM_CXICON)) << message;
    // The middle pixel is the picture's red.
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, info.hbmColor);
    EXPECT_EQ(GetPixel(dc, bitmap.bmWidth / 2, bitmap.bmHeight / 2), RGB(255, 0, 0)) << message;
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
  }
}

TEST_F(Win32ViewTest, CloseAndMinimiseGoThroughTheModel) {
  ShowWindow(window, SW_MINIMIZE);
  EXPECT_EQ(dialog.window()->state(), WindowState::kMinimized);
  ShowWindow(window, SW_RESTORE);
  EXPECT_EQ(dialog.window()->state(), WindowState::kNormal);

  SendMessageA(window, WM_CLOSE, 0, 0);
  EXPECT_EQ(dialog.CountCommand(IDCANCEL, 0), 1);
}

// The program's window is a modeless dialog, so the dialog manager sees
// its keys only when the loop hands them over, as a dialog box's own loop
// does. The model must hear of every move, or its next refresh would put
// the focus back.
TEST_F(Win32ViewTest, TabShiftTabEnterAndEscapeWorkAsInADialogBox) {
  SetFocus(Control(kList));
  ASSERT_EQ(FocusedId(), kList);
  // Template order, past the controls without a tab stop (the group box,
  // the progress bar), and around.
  const int order[] = {kCombo, kEdit, kButton, kList};
  for (int expected : order) {
    Press(VK_TAB);
    EXPECT_EQ(FocusedId(), expected);
    EXPECT_EQ(dialog.window()->focusedId(), expected);
  }
  Press(VK_TAB, true);
  EXPECT_EQ(FocusedId(), kButton);
  EXPECT_EQ(dialog.window()->focusedId(), kButton);
  Press(VK_TAB, true);
  EXPECT_EQ(FocusedId(), kEdit);
  EXPECT_EQ(dialog.window()->focusedId(), kEdit);

  // No default button: Enter in the edit box is IDOK, Escape IDCANCEL.
  Press(VK_ESCAPE);
  EXPECT_EQ(dialog.CountCommand(IDCANCEL, BN_CLICKED), 1);
  Press(VK_RETURN);
  EXPECT_EQ(dialog.CountCommand(IDOK, BN_CLICKED), 1);
}

TEST_F(Win32ViewTest, EnterClicksTheDefaultButtonOrTheFocusedOne) {
  TestDialog withDefault(TestTemplate(true));
  ASSERT_TRUE(withDefault.Create());
  auto other = reinterpret_cast<::HWND>(Win32WindowOf(withDefault));
  ASSERT_NE(other, nullptr);
  SetFocus(GetDlgItem(other, kEdit));
  ASSERT_EQ(withDefault.window()->focusedId(), kEdit);
  Press(VK_RETURN);
  EXPECT_EQ(withDefault.CountCommand(kDefaultButton, BN_CLICKED), 1);
  EXPECT_EQ(withDefault.CountCommand(IDOK, BN_CLICKED), 0);
  // Tabbed onto, a push button takes Enter itself.
  Press(VK_TAB);
  ASSERT_EQ(withDefault.window()->focusedId(), kButton);
  Press(VK_RETURN);
  EXPECT_EQ(withDefault.CountCommand(kButton, BN_CLICKED), 1);
  EXPECT_EQ(withDefault.CountCommand(kDefaultButton, BN_CLICKED), 1);
  withDefault.DestroyWindow();
}

// The operator's scrolling of the log: every refresh shows the model's top
// row, so the model must follow the scroll bar and the wheel.
TEST_F(Win32ViewTest, ScrollingTheListByItsBarMovesTheModelsTopRow) {
  for (int i = 0; i < 40; ++i) dialog.list.InsertString(-1, "line " + std::to_string(i));
  dialog.list.SetCurSel(39);
  ::HWND list = Control(kList);
  const int bottom = dialog.list.GetTopIndex();
  ASSERT_GT(bottom, 2);
  SendMessageW(list, WM_VSCROLL, MAKEWPARAM(SB_TOP, 0), 0);
  EXPECT_EQ(SendMessageW(list, LB_GETTOPINDEX, 0, 0), 0);
  EXPECT_EQ(dialog.list.GetTopIndex(), 0);
  SendMessageW(list, WM_VSCROLL, MAKEWPARAM(SB_LINEDOWN, 0), 0);
  EXPECT_EQ(dialog.list.GetTopIndex(), 1);
  // A new log line refreshes the list: it stays where the operator put it.
  dialog.list.InsertString(-1, "line 40");
  EXPECT_EQ(SendMessageW(list, LB_GETTOPINDEX, 0, 0), 1);
  // The wheel too: three rows a notch, towards the end.
  SendMessageW(list, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-WHEEL_DELTA)), 0);
  const LRESULT shown = SendMessageW(list, LB_GETTOPINDEX, 0, 0);
  EXPECT_GT(shown, 1);
  EXPECT_EQ(dialog.list.GetTopIndex(), shown);
}

}  // namespace
}  // namespace korrin::window::testing
