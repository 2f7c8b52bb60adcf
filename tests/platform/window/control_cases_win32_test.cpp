// The control case table against the window system's own controls: the
// classes and styles of the test dialog, created as children of a
// message-only window so that no display is needed.
#include <windows.h>
#include <commctrl.h>
#include <gtest/gtest.h>

#include "control_cases.h"

namespace korrin::window::testing {
namespace {

// Answers each ControlDriver call by sending the matching list box, combo box, edit or progress
// bar message to a real child window, so the case table is checked against the window system
// itself.
class Win32Driver : public ControlDriver {
 public:
  // Children are created after the parent because each takes parent_ as its parent; any window
  // that fails stays null, and Made and Which report it.
  Win32Driver() {
    parent_ = CreateWindowExA(0, "STATIC", "", 0, 0, 0, 400, 300, HWND_MESSAGE, nullptr, nullptr, nullptr);
    list_ = Child("LISTBOX", kListStyle, 120, 100);
    combo_ = Child("COMBOBOX", kComboStyle, 180, 120);
    edit_ = Child("EDIT", kEditStyle, 150, 24);
    progress_ = Child(PROGRESS_CLASSA, kProgressStyle, 150, 16);
    if (list_ != nullptr) {
      // As high as kVisibleRows rows and the border.
      itemHeight_ = static_cast<int>(SendMessageA(list_, LB_GETITEMHEIGHT, 0, 0));
      SetWindowPos(list_, nullptr, 0, 0, 120, kVisibleRows * itemHeight_ + 2, SWP_NOMOVE | SWP_NOZORDER);
    }
  }
  ~Win32Driver() override {
    // Destroying the parent also destroys its child windows, so they need no calls of their own.
    if (parent_ != nullptr) DestroyWindow(parent_);
  }
  bool Made() const { return list_ != nullptr && combo_ != nullptr && edit_ != nullptr && progress_ != nullptr; }
  // Gives, in the order parent, list, combo, edit, progress, whether each window exists, for the
  // failure message of Made.
  std::string Which() const {
    return Numbers({parent_ != nullptr, list_ != nullptr, combo_ != nullptr, edit_ != nullptr, progress_ != nullptr});
  }
  int VisibleListRows() const {
    RECT client{};
    GetClientRect(list_, &client);
    // Counts only whole rows that fit in the client area; a zero item height, as when the list was
    // never made, gives 0 instead of a division by zero.
    return itemHeight_ > 0 ? (client.bottom - client.top) / itemHeight_ : 0;
  }

  int ListInsert(int index, const std::string& text) override {
    // The index travels in wParam and a pointer to the text in lParam, through the string overload
    // of Send.
    return Send(list_, LB_INSERTSTRING, static_cast<WPARAM>(index), text);
  }
  int ListAdd(const std::string& text) override { return Send(list_, LB_ADDSTRING, 0, text); }
  int ListSetCurSel(int index) override { return Send(list_, LB_SETCURSEL, static_cast<WPARAM>(index)); }
  int ListCurSel() override { return Send(list_, LB_GETCURSEL); }
  int ListTopIndex() override { return Send(list_, LB_GETTOPINDEX); }
  std::vector<std::string> ListRows() override { return Rows(list_, LB_GETCOUNT, LB_GETTEXTLEN, LB_GETTEXT); }

  int ComboAdd(const std::string& text) override { return Send(combo_, CB_ADDSTRING, 0, text); }
  int ComboSetCurSel(int index) override { return Send(combo_, CB_SETCURSEL, static_cast<WPARAM>(index)); }
  int ComboCurSel() override { return Send(combo_, CB_GETCURSEL); }
  std::vector<std::string> ComboRows() override {
    return Rows(combo_, CB_GETCOUNT, CB_GETLBTEXTLEN, CB_GETLBTEXT);
  }
  void ComboReset() override { Send(combo_, CB_RESETCONTENT); }
  void ComboSetText(const std::string& text) override { SetWindowTextA(combo_, text.c_str()); }
  std::string ComboText() override { return Text(combo_); }
  // Start and end are packed as two 16-bit words of lParam, so any value outside a WORD is cut to
  // its low 16 bits.
  void ComboSetEditSel(int start, int end) override {
    // Words of the parameter: -1 is 0xFFFF there.
    Send(combo_, CB_SETEDITSEL, 0, MAKELPARAM(static_cast<WORD>(start), static_cast<WORD>(end)));
  }
  void ComboClear() override { Send(combo_, WM_CLEAR); }
  int ComboSelectString(int startAfter, const std::string& prefix) override {
    return Send(combo_, CB_SELECTSTRING, static_cast<WPARAM>(startAfter), prefix);
  }

  void EditSetText(const std::string& text) override { SetWindowTextA(edit_, text.c_str()); }
  void EditSetSel(int start, int end) override {
    // EM_SETSEL takes start in wParam and end in lParam, unlike CB_SETEDITSEL, which packs both
    // into lParam.
    Send(edit_, EM_SETSEL, static_cast<WPARAM>(start), static_cast<LPARAM>(end));
  }
  void EditClear() override { Send(edit_, WM_CLEAR); }
  std::string EditText() override { return Text(edit_); }

  int ProgressSetPos(int pos) override { return Send(progress_, PBM_SETPOS, static_cast<WPARAM>(pos)); }
  int ProgressPos() override { return Send(progress_, PBM_GETPOS); }

 private:
  HWND Child(const char* className, DWORD style, int width, int height) {
    // Each child gets the next control id, starting at 101, passed through the menu parameter,
    // which is where a child window takes its id.
    return CreateWindowExA(0, className, "", style, 0, 0, width, height, parent_, reinterpret_cast<HMENU>(++nextId_),
                           nullptr, nullptr);
  }
  static int Send(HWND window, UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
    return static_cast<int>(SendMessageA(window, message, wParam, lParam));
  }
  // For messages whose lParam is a string: the pointer is only read during the synchronous
  // SendMessageA, while text still lives.
  static int Send(HWND window, UINT message, WPARAM wParam, const std::string& text) {
    return Send(window, message, wParam, reinterpret_cast<LPARAM>(text.c_str()));
  }
  static std::string Text(HWND window) {
    // The buffer holds the length plus one for the terminator that GetWindowTextA writes, and is
    // then cut to the number of characters actually copied.
    std::string text(static_cast<std::size_t>(GetWindowTextLengthA(window)) + 1, '\0');
    text.resize(static_cast<std::size_t>(GetWindowTextA(window, text.data(), static_cast<int>(text.size()))));
    return text;
  }
  static std::vector<std::string> Rows(HWND window, UINT count, UINT length, UINT get) {
    std::vector<std::string> rows;
    const int n = Send(window, count);
    for (int i = 0; i < n; ++i) {
      // Each row is sized from its own length message plus the terminator, then cut to the length
      // that the get message returns.
      std::string row(static_cast<std::size_t>(Send(window, length, static_cast<WPARAM>(i))) + 1, '\0');
      row.resize(static_cast<std::size_t>(
          Send(window, get, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(row.data()))));
      rows.push_back(row);
    }
    return rows;
  }

  HWND parent_ = nullptr, list_ = nullptr, combo_ = nullptr, edit_ = nullptr, progress_ = nullptr;
  int itemHeight_ = 0;
  int nextId_ = 100;
};

// True when ntdll exports wine_get_version; the test then takes a case's wine answer where one is
// given.
bool RunningUnderWine() {
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

class Win32ControlCases : public ::testing::TestWithParam<ControlCase> {
 protected:
  // Progress bars belong to the common controls, so their class is registered once for the suite
  // before any driver creates one.
  static void SetUpTestSuite() {
    INITCOMMONCONTROLSEX init{sizeof(init), ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&init);
  }
};

TEST_P(Win32ControlCases, GiveTheExpectedResult) {
  Win32Driver driver;
  ASSERT_TRUE(driver.Made()) << driver.Which();
  // Scrolling cases depend on the list showing exactly kVisibleRows rows, so a different item or
  // border height fails here rather than in the cases.
  ASSERT_EQ(driver.VisibleListRows(), kVisibleRows);
  const ControlCase& c = GetParam();
  // The wine answer replaces expected only under Wine and only for rows that give one.
  EXPECT_EQ(c.run(driver), RunningUnderWine() && c.wine != nullptr ? c.wine : c.expected);
}

INSTANTIATE_TEST_SUITE_P(Table, Win32ControlCases, ::testing::ValuesIn(ControlCases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace korrin::window::testing
