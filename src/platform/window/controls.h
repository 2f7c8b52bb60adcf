// Controls: the model of each control, with the semantics of the window
// system's controls (a sorted combo that still takes CB_SETCURSEL by index,
// LB_INSERTSTRING at -1 that does not sort, WM_CLEAR on a combo), and the
// member objects (CListBox, CComboBox, ...) that DDX_Control binds to them.
// Models are owned by their dialog's window; views read them.
//
// Error convention: the window system's own results (LB_ERR, CB_ERR, the
// previous position); a member object that is not bound fails every call
// the same way (LB_ERR, CB_ERR, FALSE, ""). Nothing throws. User-interface
// thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/window/definitions.h"
#include "platform/window/resources.h"

namespace korrin::window {

class DialogWindow;
class CWnd;
class CDataExchange;

enum class ControlKind { kPushButton, kGroupBox, kStatic, kIcon, kEdit, kListBox, kComboBox, kProgress, kOther };

class ControlModel {
 public:
  ControlModel(DialogWindow& owner, const ControlTemplate& controlTemplate, Rect pixels);
  virtual ~ControlModel();
  ControlModel(const ControlModel&) = delete;
  ControlModel& operator=(const ControlModel&) = delete;

  ControlKind kind() const { return kind_; }
  int id() const { return template_.id; }
  const ControlTemplate& controlTemplate() const { return template_; }
  UINT style() const { return template_.style; }
  // Position and size in pixels, relative to the dialog's client area.
  Rect rect() const { return rect_; }
  DialogWindow& owner() const { return owner_; }

  bool enabled() const { return enabled_; }
  // Returns TRUE when the control was disabled before (EnableWindow).
  BOOL SetEnabled(bool enabled);
  bool visible() const { return (template_.style & WS_VISIBLE) != 0; }
  bool tabStop() const { return (template_.style & WS_TABSTOP) != 0; }
  bool IsDefaultPushButton() const;

  const std::string& text() const { return text_; }
  // WM_SETTEXT.
  virtual void SetText(const std::string& text);

 protected:
  void Changed();
  std::string text_;

 private:
  friend class CWnd;
  friend class DialogWindow;
  friend void DDX_Control(class CDataExchange* pDX, int id, CWnd& control);
  DialogWindow& owner_;
  ControlTemplate template_;
  ControlKind kind_;
  Rect rect_;
  bool enabled_;
  CWnd* boundTo_ = nullptr;  // the member object DDX_Control attached
};

// A single-line edit field: its text and the selection in it. The combo box
// has one too, for its edit field.
struct TextSelection {
  int start = 0, end = 0;  // end exclusive; start == end: no selection
};

class EditModel : public ControlModel {
 public:
  using ControlModel::ControlModel;
  void SetText(const std::string& text) override;  // caret to the start, nothing selected
  TextSelection selection() const { return selection_; }
  // -1 as end: to the end of the text; -1 as start: nothing selected.
  void SetSelection(int start, int end);
  void Clear();                           // WM_CLEAR: deletes the selected text, if any
  // The operator typed or edited: text and caret as the view reports them.
  void OperatorEdited(const std::string& text, TextSelection selection);

 private:
  TextSelection selection_;
};

class ListBoxModel : public ControlModel {
 public:
  static constexpr int LB_ERR = -1;
  static constexpr int LB_ERRSPACE = -2;
  ListBoxModel(DialogWindow& owner, const ControlTemplate& controlTemplate, Rect pixels, int itemHeight);
  const std::vector<std::string>& rows() const { return rows_; }
  int count() const { return static_cast<int>(rows_.size()); }
  // LB_INSERTSTRING: at `index`, or at the end for -1, never sorted. LB_ERR
  // for an index beyond the end, LB_ERRSPACE when the list is full; either
  // failure changes nothing.
  int InsertString(int index, const std::string& text);
  // LB_ADDSTRING: sorted in (letter case ignored) under LBS_SORT, else at
  // the end.
  int AddString(const std::string& text);
  // LB_SETCURSEL: selects row `index` and scrolls it into view; -1 removes
  // the selection and, as the window system does, answers LB_ERR. Any other
  // index outside the rows answers LB_ERR and changes nothing.
  int SetCurSel(int index);
  int curSel() const { return curSel_; }
  int topIndex() const { return topIndex_; }
  // Rows that fit wholly in the visible area (at least 1).
  int visibleRows() const;
  int itemHeight() const { return itemHeight_; }
  // Storage limit standing in for the window system running out of memory.
  void SetMaxCount(int maxCount) { maxCount_ = maxCount; }
  // The operator scrolled or clicked a row.
  void OperatorScrolled(int topIndex);
  void OperatorSelected(int index);
  // Change counters for views that mirror the rows: revision() grows with
  // every change of the rows; while lastReorderRevision() stays below what a
  // view has seen, every change since was an append at the end.
  std::uint64_t revision() const { return revision_; }
  std::uint64_t lastReorderRevision() const { return lastReorderRevision_; }

 private:
  void ScrollIntoView(int index);
  std::uint64_t revision_ = 0;
  std::uint64_t lastReorderRevision_ = 0;
  std::vector<std::string> rows_;
  int curSel_ = -1;
  int topIndex_ = 0;
  int itemHeight_;
  int maxCount_ = 1 << 30;
};

class ComboBoxModel : public ControlModel {
 public:
  static constexpr int CB_ERR = -1;
  using ControlModel::ControlModel;
  const std::vector<std::string>& rows() const { return rows_; }
  int count() const { return static_cast<int>(rows_.size()); }
  // CB_ADDSTRING: sorted in (letter case ignored, after equal rows) under
  // CBS_SORT, else at the end. Returns the row's index. The selection keeps
  // pointing at the row it selected.
  int AddString(const std::string& text);
  // CB_SETCURSEL by row index: the edit field shows the row's text (selected
  // as SetText says). -1 or an index outside the rows clears the selection
  // and the edit field and answers CB_ERR.
  int SetCurSel(int index);
  int curSel() const { return curSel_; }
  // CB_RESETCONTENT: every row, the selection and the edit field's text.
  void ResetContent();
  // WM_CLEAR: deletes the edit field's selected text; rows stay.
  void Clear();
  // CB_SELECTSTRING: selects the first row after `startAfter` (-1: from the
  // top; the search wraps) whose text begins with `prefix`, letter case
  // ignored. CB_ERR, and nothing changes, when no row does.
  int SelectString(int startAfter, const std::string& prefix);
  // The edit field's text. As the window system does, the whole text is
  // selected when the combo has the focus, else nothing is.
  void SetText(const std::string& text) override;
  TextSelection editSelection() const { return editSelection_; }
  void SetEditSelection(int start, int end);  // as EditModel::SetSelection
  void OperatorEdited(const std::string& text, TextSelection selection);
  // The operator picked a row in the drop-down list (CBN_SELCHANGE follows).
  void OperatorSelected(int index);

 private:
  std::vector<std::string> rows_;
  int curSel_ = -1;
  TextSelection editSelection_;
};

class ProgressModel : public ControlModel {
 public:
  using ControlModel::ControlModel;
  // PBM_SETPOS: returns the previous position; clamps to the range 0..100.
  int SetPos(int pos);
  int pos() const { return pos_; }
  int lower() const { return 0; }
  int upper() const { return 100; }

 private:
  int pos_ = 0;
};

// Control member objects. Each is bound to one control model by
// DDX_Control; unbound, every call fails (LB_ERR, CB_ERR, FALSE, "").
class CWnd {
 public:
  CWnd() = default;
  virtual ~CWnd();
  CWnd(const CWnd&) = delete;
  CWnd& operator=(const CWnd&) = delete;

  // TRUE when the control was disabled before.
  BOOL EnableWindow(BOOL enable);
  BOOL IsWindowEnabled() const;
  void SetWindowText(const std::string& text);
  std::string GetWindowText() const;
  bool IsBound() const { return model_ != nullptr; }
  int GetDlgCtrlID() const;
  // The control messages the program sends (WM_CLEAR, CB_*, LB_*, PBM_SETPOS,
  // WM_SETTEXT with a `const char*` in lParam).
  LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
  ControlModel* model() const { return model_; }

 protected:
  friend class CDataExchange;
  friend void DDX_Control(class CDataExchange* pDX, int id, CWnd& control);
  friend class DialogWindow;
  friend class ControlModel;
  friend class CDialog;
  ControlModel* model_ = nullptr;
};

class CButton : public CWnd {};
class CEdit : public CWnd {};

class CListBox : public CWnd {
 public:
  static constexpr int LB_ERR = -1;
  int InsertString(int index, const std::string& text);  // -1 appends without sorting
  int AddString(const std::string& text);                  // sorts under LBS_SORT
  int SetCurSel(int index);                                // -1 deselects; scrolls into view
  int GetCurSel() const;
  int GetCount() const;
  std::string GetText(int index) const;
  int GetTopIndex() const;

 private:
  ListBoxModel* list() const;
};

class CComboBox : public CWnd {
 public:
  static constexpr int CB_ERR = -1;
  int AddString(const std::string& text);  // sorted insert under CBS_SORT
  int SetCurSel(int index);                // by row index; -1 clears the selection
  int GetCurSel() const;
  int GetCount() const;
  std::string GetLBText(int index) const;
  void ResetContent();                     // CB_RESETCONTENT: rows and edit text
  void Clear();                            // WM_CLEAR: deletes the edit field's selected text only
  void SetEditSel(int start, int end);
  int SelectString(int startAfter, const std::string& prefix);  // first row beginning with prefix

 private:
  ComboBoxModel* combo() const;
};

class CProgressCtrl : public CWnd {
 public:
  int SetPos(int pos);  // PBM_SETPOS: returns the previous position; clamps to 0..100
  int GetPos() const;

 private:
  ProgressModel* progress() const;
};

}  // namespace korrin::window
