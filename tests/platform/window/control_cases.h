// One table of control behaviour that the program relies on, run against
// two implementations of the same driver: the window layer's models (on
// every platform) and the window system's own controls (on Windows). Both
// runs compare with the same expected column, so a row that passes on one
// and fails on the other points at a model that has drifted from the
// controls it stands in for.
//
// The controls are those of the test dialog: a sorted list box whose
// visible area holds exactly kVisibleRows rows, a sorted drop-down combo, a
// single-line edit box and a progress bar with the range 0..100.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace korrin::window::testing {

inline constexpr int kVisibleRows = 4;

// The test dialog's control styles, here so that the real controls are made
// with the very same ones. List: notifying, sorted, no integral height,
// vertical scroll bar, border. Combo: sorted drop-down with a scroll bar.
// Edit: automatic horizontal scrolling, border. Progress bar: smooth.
inline constexpr unsigned int kListStyle = 0x50A10103;
inline constexpr unsigned int kComboStyle = 0x50210102;
inline constexpr unsigned int kEditStyle = 0x50810080;
inline constexpr unsigned int kProgressStyle = 0x50800001;
inline constexpr int kErr = -1;  // LB_ERR and CB_ERR

class ControlDriver {
 public:
  virtual ~ControlDriver() = default;
  virtual int ListInsert(int index, const std::string& text) = 0;  // LB_INSERTSTRING
  virtual int ListAdd(const std::string& text) = 0;                // LB_ADDSTRING
  virtual int ListSetCurSel(int index) = 0;                        // LB_SETCURSEL
  virtual int ListCurSel() = 0;
  virtual int ListTopIndex() = 0;
  virtual std::vector<std::string> ListRows() = 0;

  virtual int ComboAdd(const std::string& text) = 0;  // CB_ADDSTRING
  virtual int ComboSetCurSel(int index) = 0;          // CB_SETCURSEL
  virtual int ComboCurSel() = 0;
  virtual std::vector<std::string> ComboRows() = 0;
  virtual void ComboReset() = 0;                       // CB_RESETCONTENT
  virtual void ComboSetText(const std::string& text) = 0;  // WM_SETTEXT
  virtual std::string ComboText() = 0;
  virtual void ComboSetEditSel(int start, int end) = 0;  // CB_SETEDITSEL
  virtual void ComboClear() = 0;                         // WM_CLEAR
  virtual int ComboSelectString(int startAfter, const std::string& prefix) = 0;

  virtual void EditSetText(const std::string& text) = 0;
  virtual void EditSetSel(int start, int end) = 0;  // EM_SETSEL
  virtual void EditClear() = 0;                     // WM_CLEAR
  virtual std::string EditText() = 0;

  virtual int ProgressSetPos(int pos) = 0;  // PBM_SETPOS
  virtual int ProgressPos() = 0;
};

// Every case reads the controls in statements of their own: the operands
// of + are evaluated in no fixed order, and a read before the change it
// should see passes on one compiler and fails on another.
struct ControlCase {
  const char* name;
  std::string (*run)(ControlDriver&);
  const char* expected;  // what Windows' documentation of the messages gives
  // Where Wine 8's controls are known to depart from that documentation:
  // their result, which the run against real controls expects under Wine.
  const char* wine = nullptr;
};

// Table rows print as their names in failure messages.
inline void PrintTo(const ControlCase& c, std::ostream* os) { *os << c.name; }

inline std::string Join(const std::vector<std::string>& parts, const char* separator = "|") {
  std::string out;
  for (const std::string& part : parts) {
    if (!out.empty()) out += separator;
    out += part;
  }
  return out;
}

inline std::string Numbers(std::initializer_list<int> numbers) {
  std::string out;
  for (int n : numbers) {
    if (!out.empty()) out += ' ';
    out += std::to_string(n);
  }
  return out;
}

inline std::string ComboClearCase(ControlDriver& d, int start, int end) {
  d.ComboAdd("row one");
  d.ComboAdd("row two");
  d.ComboSetText("abcdef");
  d.ComboSetEditSel(start, end);
  d.ComboClear();
  return d.ComboText() + " rows " + std::to_string(d.ComboRows().size());
}

inline std::string EditClearCase(ControlDriver& d, int start, int end) {
  d.EditSetText("abcdef");
  d.EditSetSel(start, end);
  d.EditClear();
  return d.EditText();
}

inline const std::vector<ControlCase>& ControlCases() {
  static const std::vector<ControlCase> cases = {
      // --- list box ----------------------------------------------------------
      {"ListInsertAtMinusOneAppendsDespiteSortStyle",
       [](ControlDriver& d) {
         std::string indexes;
         for (const char* line : {"Zulu", "alpha", "Mike", "0 first", "alpha"}) {
           indexes += std::to_string(d.ListInsert(-1, line)) + " ";
         }
         return indexes + Join(d.ListRows());
       },
       "0 1 2 3 4 Zulu|alpha|Mike|0 first|alpha"},
      {"ListAddSortsIgnoringCase",
       [](ControlDriver& d) {
         std::string indexes;
         for (const char* line : {"mike", "Bravo", "alpha", "Charlie"}) indexes += std::to_string(d.ListAdd(line)) + " ";
         return indexes + Join(d.ListRows());
       },
       "0 0 0 2 alpha|Bravo|Charlie|mike"},
      {"ListAddSortsDeviceLinesByTheirDigits",
       [](ControlDriver& d) {
         for (const char* line : {"VendorID:0x16D0; ProductID:0x00AB; Version: 0x0102",
                                  "VendorID:0x16D0; ProductID:0x00AB; Version: 0x0001",
                                  "VendorID:0x16D0; ProductID:0x0010; Version: 0x0001"}) {
           d.ListAdd(line);
         }
         return Join(d.ListRows(), "\n");
       },
       "VendorID:0x16D0; ProductID:0x0010; Version: 0x0001\n"
       "VendorID:0x16D0; ProductID:0x00AB; Version: 0x0001\n"
       "VendorID:0x16D0; ProductID:0x00AB; Version: 0x0102"},
      {"ListSelectScrollsIntoViewAndMinusOneDeselects",
       [](ControlDriver& d) {
         for (int i = 0; i < 3 * kVisibleRows; ++i) d.ListInsert(-1, "line " + std::to_string(i));
         const int last = 3 * kVisibleRows - 1;
         std::string out;
         for (int index : {last, 0, kVisibleRows, kVisibleRows + 1, 2}) {
           out += Numbers({d.ListSetCurSel(index), d.ListTopIndex()}) + ", ";
         }
         return out + Numbers({d.ListSetCurSel(-1), d.ListCurSel(), d.ListTopIndex()});
       },
       // Selected row, then top row: the last at the bottom, the first at
       // the top, one below the view at the bottom, one inside stays put.
       "11 8, 0 0, 4 1, 5 2, 2 2, -1 -1 2"},
      {"ListSelectOutsideTheRowsChangesNothing",
       [](ControlDriver& d) {
         for (int i = 0; i < 3; ++i) d.ListInsert(-1, "x");
         d.ListSetCurSel(1);
         std::string out;
         for (int index : {3, 99, -2}) out += Numbers({d.ListSetCurSel(index), d.ListCurSel()}) + ", ";
         return out;
       },
       "-1 1, -1 1, -1 1, "},
      {"ListInsertBeyondTheEndFails",
       [](ControlDriver& d) {
         for (const char* line : {"a", "b"}) d.ListInsert(-1, line);
         const std::string results = Numbers({d.ListInsert(3, "c"), d.ListInsert(2, "end")});
         return results + " " + Join(d.ListRows());
       },
       "-1 2 a|b|end"},
      {"ListInsertAboveTheSelectionKeepsItsRowSelected",
       [](ControlDriver& d) {
         for (const char* line : {"a", "b", "c"}) d.ListInsert(-1, line);
         d.ListSetCurSel(1);
         d.ListInsert(0, "first");
         return Numbers({d.ListCurSel()});
       },
       "2"},
      // --- combo box ---------------------------------------------------------
      {"ComboAddSortsAndTheSelectionFollowsItsRow",
       [](ControlDriver& d) {
         std::string out = Numbers({d.ComboAdd("VendorID:0x16D0"), d.ComboSetCurSel(0), d.ComboAdd("Alpha"),
                                    d.ComboAdd("zeta"), d.ComboAdd("beta"), d.ComboCurSel()});
         out += " " + Join(d.ComboRows());
         return out + " " + d.ComboText();
       },
       "0 0 0 2 1 2 Alpha|beta|VendorID:0x16D0|zeta VendorID:0x16D0"},
      {"ComboSetCurSelByIndexShowsTheRow",
       [](ControlDriver& d) {
         for (const char* row : {"b", "a", "c"}) d.ComboAdd(row);
         const std::string results = Numbers({d.ComboSetCurSel(1), d.ComboCurSel()});
         return results + " " + d.ComboText();
       },
       "1 1 b"},
      {"ComboSetCurSelOutsideTheRowsClearsSelectionAndText",
       [](ControlDriver& d) {
         for (const char* row : {"b", "a", "c"}) d.ComboAdd(row);
         std::string out;
         for (int index : {-1, 3, 50}) {
           d.ComboSetCurSel(1);
           out += Numbers({d.ComboSetCurSel(index), d.ComboCurSel()});
           out += " [" + d.ComboText() + "], ";
         }
         return out + std::to_string(d.ComboRows().size());
       },
       "-1 -1 [], -1 -1 [], -1 -1 [], 3",
       // Wine answers CB_ERR to an index past the rows but keeps the
       // selection and its text; Windows clears both, as for -1.
       "-1 -1 [], -1 1 [b], -1 1 [b], 3"},
      {"ComboResetContentEmptiesRowsAndEditText",
       [](ControlDriver& d) {
         d.ComboAdd("row");
         d.ComboSetCurSel(0);
         d.ComboReset();
         const std::string results = Numbers({static_cast<int>(d.ComboRows().size()), d.ComboCurSel()});
         return results + " [" + d.ComboText() + "]";
       },
       "0 -1 []"},
      {"ComboClearDeletesTheMiddleSelection", [](ControlDriver& d) { return ComboClearCase(d, 1, 3); }, "adef rows 2"},
      {"ComboClearWithoutSelectionKeepsText", [](ControlDriver& d) { return ComboClearCase(d, 2, 2); }, "abcdef rows 2"},
      {"ComboClearAfterSelectingAll", [](ControlDriver& d) { return ComboClearCase(d, 0, -1); }, " rows 2"},
      {"ComboClearReversedSelection", [](ControlDriver& d) { return ComboClearCase(d, 4, 2); }, "abef rows 2"},
      {"ComboClearAfterStartMinusOneDeletesNothing", [](ControlDriver& d) { return ComboClearCase(d, -1, 3); },
       "abcdef rows 2"},
      {"ComboSelectStringByPrefixIgnoringCaseAndWrapping",
       [](ControlDriver& d) {
         for (const char* row : {"apple", "Banana", "banjo", "cherry"}) d.ComboAdd(row);
         const std::string results =
             Numbers({d.ComboSelectString(-1, "BAN"), d.ComboSelectString(1, "ban"), d.ComboSelectString(2, "ban"),
                      d.ComboSelectString(-1, "kiwi"), d.ComboCurSel()});
         return results + " " + d.ComboText();
       },
       "1 2 1 -1 1 Banana"},
      // --- edit box ----------------------------------------------------------
      {"EditClearDeletesTheSelection", [](ControlDriver& d) { return EditClearCase(d, 1, 3); }, "adef"},
      {"EditClearAfterSelectingAll", [](ControlDriver& d) { return EditClearCase(d, 0, -1); }, ""},
      {"EditClearReversedSelection", [](ControlDriver& d) { return EditClearCase(d, 4, 2); }, "abef"},
      {"EditClearAfterStartMinusOneDeletesNothing", [](ControlDriver& d) { return EditClearCase(d, -1, 3); },
       "abcdef"},
      {"EditSetTextLeavesNothingSelected",
       [](ControlDriver& d) {
         d.EditSetText("abcdef");
         d.EditSetSel(0, -1);
         d.EditSetText("ghijkl");
         d.EditClear();
         return d.EditText();
       },
       "ghijkl"},
      // --- progress bar ------------------------------------------------------
      {"ProgressClampsToItsRangeAndReturnsThePreviousPosition",
       [](ControlDriver& d) {
         std::string out;
         for (int pos : {57, 250, -5, 100, 0}) out += Numbers({d.ProgressSetPos(pos), d.ProgressPos()}) + ", ";
         return out;
       },
       "0 57, 57 100, 100 0, 0 100, 100 0, "},
  };
  return cases;
}

}  // namespace korrin::window::testing
