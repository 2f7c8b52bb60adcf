// The two dialog templates against the resource description, value by
// value. Every expected value is a literal (ids as numbers, styles as the
// hexadecimal words of the resource script), so a typo in a position, a
// wrong style bit or a row out of order fails here, whatever names the
// templates are written with.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "ui/dialog_templates.h"

namespace korrin::ui {
namespace {

using korrin::window::ControlTemplate;
using korrin::window::DialogTemplate;

// One control of a template flattened to plain values, so the defaulted == compares every field at
// once and a mismatch prints whole through PrintTo. The kCases rows fill it by position, so its
// field order is the order of the literals below.
struct Row {
  int id;
  std::string className;
  std::string caption;
  int x, y, cx, cy;
  std::uint32_t style;
  std::uint32_t exStyle;
  int iconResource;
  friend bool operator==(const Row&, const Row&) = default;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it in failure messages.
// Styles print in hexadecimal so they read like the expected literals, and std::dec restores the
// stream before the icon number.
void PrintTo(const Row& r, std::ostream* os) {
  *os << "{id " << r.id << ", " << r.className << ", \"" << r.caption << "\", (" << r.x << ", " << r.y << ") "
      << r.cx << " x " << r.cy << ", style 0x" << std::hex << r.style << ", exstyle 0x" << r.exStyle << std::dec
      << ", icon " << r.iconResource << "}";
}

// Copies the fields in the order Row declares them; swapping two fields here would compare one
// value against another and could still pass when both happen to be equal.
Row RowOf(const ControlTemplate& c) {
  return {c.id, c.className, c.caption, c.x, c.y, c.cx, c.cy, c.style, c.exStyle, c.iconResource};
}

// The template's own values without its controls, compared as one value in the same way as Row.
struct Header {
  int id;
  std::string caption;
  int x, y, cx, cy;
  std::string fontName;
  int pointSize;
  int fontWeight;
  bool fontItalic;
  int charSet;
  std::uint32_t style;
  std::uint32_t exStyle;
  friend bool operator==(const Header&, const Header&) = default;
};

void PrintTo(const Header& h, std::ostream* os) {
  *os << "{id " << h.id << ", \"" << h.caption << "\", (" << h.x << ", " << h.y << ") " << h.cx << " x " << h.cy
      << ", " << h.pointSize << " pt \"" << h.fontName << "\" weight " << h.fontWeight
      << (h.fontItalic ? " italic" : "") << " charset " << h.charSet << ", style 0x" << std::hex << h.style
      << ", exstyle 0x" << h.exStyle << std::dec << "}";
}

// Same rule as RowOf: the brace list must follow Header's field order exactly.
Header HeaderOf(const DialogTemplate& t) {
  return {t.id,       t.caption,   t.x,          t.y,          t.cx,    t.cy,     t.fontName,
          t.pointSize, t.fontWeight, t.fontItalic, t.charSet, t.style, t.exStyle};
}

// One parameter: the name that becomes the test's name, the function that returns the template
// under test, and the expected header and controls in template order.
struct TemplateCase {
  const char* name;
  const DialogTemplate& (*actual)();
  Header header;
  std::vector<Row> rows;
};

// Only the name is printed, so parameter dumps in the test output stay one word long.
void PrintTo(const TemplateCase& c, std::ostream* os) { *os << c.name; }

// Rows with id -1 are controls without an id of their own, so several rows share it; they are told
// apart only by their position in the list.
const TemplateCase kCases[] = {
    {"MainDialog",
     MainDialogTemplate,
     {102, "Korrin Programmer", 0, 0, 402, 327, "MS Sans Serif", 8, 0, false, 1, 0x90CB00C0, 0x00040000},
     {
         {-1, "BUTTON", "Device Identifiers", 7, 13, 386, 30, 0x50000007, 0, 0},
         {1019, "LISTBOX", "", 7, 75, 386, 225, 0x50A10103, 0, 0},
         {1036, "BUTTON", "About", 340, 1, 50, 14, 0x50010000, 0, 0},
         {1037, "COMBOBOX", "", 14, 25, 379, 107, 0x50210102, 0, 0},
         {-1, "BUTTON", "Write File", 7, 45, 327, 24, 0x50000007, 0, 0},
         {1045, "EDIT", "", 14, 53, 263, 14, 0x50810080, 0, 0},
         {1046, "BUTTON", "Browse", 281, 53, 50, 14, 0x50010000, 0, 0},
         {1057, "msctls_progress32", "", 7, 307, 386, 14, 0x50800001, 0, 0},
         {-1, "BUTTON", "FW Version:", 338, 45, 53, 24, 0x50000007, 0, 0},
         {1058, "EDIT", "", 345, 53, 40, 14, 0x50810080, 0, 0},
     }},
    {"AboutBox",
     AboutDialogTemplate,
     {100, "About Korrin_HID", 0, 0, 235, 55, "MS Sans Serif", 8, 0, false, 0, 0x80C80040, 0},
     {
         {-1, "STATIC", "", 11, 17, 20, 20, 0x50000003, 0, 128},
         {-1, "STATIC", "Korrin_HID Version 1.0", 40, 10, 119, 8, 0x50020080, 0, 0},
         {-1, "STATIC", "Korrin_HID Application 1.0.0.1", 40, 25, 119, 8, 0x50020000, 0, 0},
         {1, "BUTTON", "OK", 178, 7, 50, 14, 0x50030001, 0, 0},
     }},
};

// Parameterised over kCases; every case runs the same comparison.
class DialogTemplateTest : public ::testing::TestWithParam<TemplateCase> {};

TEST_P(DialogTemplateTest, EveryValueIsTheResourceDescriptions) {
  const TemplateCase& expected = GetParam();
  const DialogTemplate& actual = expected.actual();
  EXPECT_EQ(HeaderOf(actual), expected.header);
  // ASSERT rather than EXPECT: with a count mismatch the loop below would index past the end of
  // actual.controls.
  ASSERT_EQ(actual.controls.size(), expected.rows.size());
  for (std::size_t i = 0; i < expected.rows.size(); ++i) {
    // The index is printed from 1 so a failure names the control as one counts it in the template.
    EXPECT_EQ(RowOf(actual.controls[i]), expected.rows[i]) << "control " << i + 1 << " in template order";
  }
}

// The name generator makes the tests MainDialog and AboutBox; names must stay unique and be valid
// identifiers for GoogleTest.
INSTANTIATE_TEST_SUITE_P(Templates, DialogTemplateTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace korrin::ui
