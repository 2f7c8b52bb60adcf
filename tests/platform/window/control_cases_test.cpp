// The control case table against the window layer's models.
#include <gtest/gtest.h>

#include <memory>

#include "control_cases.h"
#include "window_test_support.h"

namespace korrin::window::testing {
namespace {

// Answers each ControlDriver call from the window layer's models: the combo box and progress bar
// are members of the dialog, the edit box is the model behind the dialog's kEdit control, and the
// list box is a separate model built from the template's kList entry.
class ModelDriver : public ControlDriver {
 public:
  // The dialog must already be created, since the edit pointer is taken from its window here; the
  // cast takes for granted that kEdit's control is an EditModel.
  explicit ModelDriver(TestDialog& dialog)
      : dialog_(dialog),
        edit_(static_cast<EditModel*>(dialog.window()->Control(kEdit))),
        // A list of its own, as high as kVisibleRows rows and its border,
        // so that scrolling is compared row for row with the real control.
        list_(std::make_unique<ListBoxModel>(*dialog.window(), ListTemplate(), Rect{0, 0, 120, kVisibleRows * 16 + 2},
                                             16)) {}

  int ListInsert(int index, const std::string& text) override { return list_->InsertString(index, text); }
  int ListAdd(const std::string& text) override { return list_->AddString(text); }
  int ListSetCurSel(int index) override { return list_->SetCurSel(index); }
  int ListCurSel() override { return list_->curSel(); }
  int ListTopIndex() override { return list_->topIndex(); }
  std::vector<std::string> ListRows() override { return list_->rows(); }

  int ComboAdd(const std::string& text) override { return dialog_.combo.AddString(text); }
  int ComboSetCurSel(int index) override { return dialog_.combo.SetCurSel(index); }
  int ComboCurSel() override { return dialog_.combo.GetCurSel(); }
  // Rebuilt by index from GetCount and GetLBText, so an empty combo box gives an empty vector.
  std::vector<std::string> ComboRows() override {
    std::vector<std::string> rows;
    for (int i = 0; i < dialog_.combo.GetCount(); ++i) rows.push_back(dialog_.combo.GetLBText(i));
    return rows;
  }
  void ComboReset() override { dialog_.combo.ResetContent(); }
  void ComboSetText(const std::string& text) override { dialog_.combo.SetWindowText(text); }
  std::string ComboText() override { return dialog_.combo.GetWindowText(); }
  void ComboSetEditSel(int start, int end) override { dialog_.combo.SetEditSel(start, end); }
  void ComboClear() override { dialog_.combo.Clear(); }
  int ComboSelectString(int startAfter, const std::string& prefix) override {
    return dialog_.combo.SelectString(startAfter, prefix);
  }

  void EditSetText(const std::string& text) override { edit_->SetText(text); }
  void EditSetSel(int start, int end) override { edit_->SetSelection(start, end); }
  void EditClear() override { edit_->Clear(); }
  std::string EditText() override { return edit_->text(); }

  int ProgressSetPos(int pos) override { return dialog_.progress.SetPos(pos); }
  int ProgressPos() override { return dialog_.progress.GetPos(); }

 private:
  // Copies the test template's kList entry; if no entry has that id, a default-constructed
  // template is used instead.
  static ControlTemplate ListTemplate() {
    for (const ControlTemplate& control : TestTemplate().controls) {
      if (control.id == kList) return control;
    }
    return {};
  }
  TestDialog& dialog_;
  EditModel* edit_;
  // Owned by the driver and destroyed with it.
  std::unique_ptr<ListBoxModel> list_;
};

class ModelControlCases : public WindowTest, public ::testing::WithParamInterface<ControlCase> {};

TEST_P(ModelControlCases, GiveTheWindowSystemsResult) {
  TestDialog dialog;
  ASSERT_TRUE(dialog.Create());
  {
    ModelDriver driver(dialog);
    // The case runs the same ControlDriver calls that the Win32 test sends to real controls, and
    // its result must equal the table's expected value.
    EXPECT_EQ(GetParam().run(driver), GetParam().expected);
  }
  dialog.DestroyWindow();
}

// Each table row becomes one test named after its name field, so names must be unique and usable
// as gtest test names.
INSTANTIATE_TEST_SUITE_P(Table, ModelControlCases, ::testing::ValuesIn(ControlCases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace korrin::window::testing
