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

}  // namespace
}  // namespace korrin::window::testing
