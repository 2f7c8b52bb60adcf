// The console's JSON objects: spelled byte for byte as Qt's QJsonDocument
// spells the same object (the Linux build checks that against Qt itself),
// and read back to the same values by an independent parser on both builds.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "console/json_object.h"

#ifdef KORRIN_TEST_AGAINST_QT
#include <QJsonDocument>
#include <QJsonObject>
#endif

namespace korrin::console {
namespace {

// ------------------------------------------------------------ numbers

struct NumberCase {
  double value;
  const char* text;  // as QJsonDocument writes it
  friend void PrintTo(const NumberCase& c, std::ostream* out) { *out << c.text; }
};

class JsonNumberTest : public ::testing::TestWithParam<NumberCase> {};

TEST_P(JsonNumberTest, SpelledAsQtSpellsIt) {
  const NumberCase& c = GetParam();
  JsonObject object;
  object.SetNumber("d", c.value);
  // The member name is fixed as "d", so the whole text is the case's literal wrapped in {"d": and
  // }; for example, 12.5 must give {"d":12.5}.
  EXPECT_EQ(object.Text(), std::string("{\"d\":") + c.text + "}");
#ifdef KORRIN_TEST_AGAINST_QT
  // Qt's compact form has no spaces, so it must equal the same literal byte for byte.
  EXPECT_EQ(object.Text(), QJsonDocument(QJsonObject{{"d", c.value}}).toJson(QJsonDocument::Compact).toStdString());
#endif
  // NaN and infinity come out as null, which does not parse back to a double, so only finite
  // values are read back. -0.0 still passes even though it is written "0", because 0.0 compares
  // equal to -0.0.
  if (std::isfinite(c.value)) {
    // Exact equality, not closeness: the text for 1.0/3 needs all sixteen 3s to read back as the
    // same double.
    EXPECT_EQ(nlohmann::json::parse(object.Text())["d"].get<double>(), c.value) << "reads back as the same double";
  }
}

// Whole numbers up to 2^53 stay plain even when much longer: 1e15 is sixteen digits, not "1e+15".
// Beyond that, and below 1, the shorter spelling wins. 1e16 gives "1e+16" (5 characters) over 17
// digits. 2^60 gives 19 plain characters over 21 in exponent form. 0.0001 gives "1e-04" (5) over
// "0.0001" (6). 0.000123 ties at eight characters either way and stays plain.
INSTANTIATE_TEST_SUITE_P(
    Values, JsonNumberTest,
    ::testing::Values(
        // Durations as the result event gives them, to the millisecond.
        NumberCase{0.0, "0"}, NumberCase{0.787, "0.787"}, NumberCase{5.736, "5.736"}, NumberCase{12.5, "12.5"},
        NumberCase{0.001, "0.001"}, NumberCase{123456.789, "123456.789"}, NumberCase{1.0 / 3, "0.3333333333333333"},
        // Whole numbers up to 2^53 as integers, however long.
        NumberCase{1.0, "1"}, NumberCase{100000.0, "100000"}, NumberCase{1e15, "1000000000000000"},
        NumberCase{9007199254740992.0, "9007199254740992"}, NumberCase{-0.0, "0"},
        NumberCase{-9007199254740992.0, "-9007199254740992"},
        // Beyond it, and below 1: the shorter form, the plain one on a tie.
        NumberCase{1e16, "1e+16"}, NumberCase{9007199254740994.0, "9007199254740994"},
        NumberCase{1152921504606846976.0, "1152921504606847000"}, NumberCase{1e100, "1e+100"},
        NumberCase{0.0001, "1e-04"}, NumberCase{0.000123, "0.000123"}, NumberCase{1.5e-7, "1.5e-07"},
        NumberCase{5e-324, "5e-324"}, NumberCase{-0.5, "-0.5"}, NumberCase{4500000000000000.5, "4500000000000000.5"},
        // No number at all.
        NumberCase{std::numeric_limits<double>::quiet_NaN(), "null"},
        NumberCase{std::numeric_limits<double>::infinity(), "null"}));

// ------------------------------------------------------------ strings

struct StringCase {
  const char* name;
  // Raw bytes handed to SetString. They may hold NUL or byte sequences that are not valid UTF-8.
  std::string value;
  std::string text;  // as QJsonDocument writes it
  // False where the input is not valid UTF-8. Such bytes are replaced on output, so reading back
  // cannot give the input and that check is skipped.
  bool validUtf8 = true;
  // gtest prints the case by its name instead of dumping the struct's bytes.
  friend void PrintTo(const StringCase& c, std::ostream* out) { *out << c.name; }
};

class JsonStringTest : public ::testing::TestWithParam<StringCase> {};

TEST_P(JsonStringTest, SpelledAsQtSpellsIt) {
  const StringCase& c = GetParam();
  JsonObject object;
  object.SetString("s", c.value);
  EXPECT_EQ(object.Text(), "{\"s\":" + c.text + "}");
#ifdef KORRIN_TEST_AGAINST_QT
  // QString::fromStdString decodes the bytes as UTF-8, so Qt writes from the same characters the
  // object sees.
  EXPECT_EQ(object.Text(),
            QJsonDocument(QJsonObject{{"s", QString::fromStdString(c.value)}}).toJson(QJsonDocument::Compact).toStdString());
#endif
  // Parsed for every case, even the invalid ones, so every output must at least be JSON that
  // nlohmann accepts.
  const std::string back = nlohmann::json::parse(object.Text())["s"].get<std::string>();
  if (c.validUtf8) {
    EXPECT_EQ(back, c.value) << "reads back unchanged";
  }
}

// Bytes 0x01 to 0x1F, one each, 31 in all. NUL has its own case, built with an explicit length.
std::string AllControls() {
  std::string text;
  for (int c = 1; c < 0x20; ++c) text.push_back(static_cast<char>(c));
  return text;
}

INSTANTIATE_TEST_SUITE_P(
    Values, JsonStringTest,
    ::testing::Values(
        StringCase{"Plain", "CRC check OK", "\"CRC check OK\""},
        StringCase{"WindowsInterfacePath",
                   "\\\\?\\hid#vid_16d0&pid_0fe0#7&2f1e3a4b&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}",
                   "\"\\\\\\\\?\\\\hid#vid_16d0&pid_0fe0#7&2f1e3a4b&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}\""},
        StringCase{"QuoteSlashAndDelete", "a\"b/c\x7F", "\"a\\\"b/c\x7F\""},
        StringCase{"Controls", AllControls(),
                   "\"\\u0001\\u0002\\u0003\\u0004\\u0005\\u0006\\u0007\\b\\t\\n\\u000b\\f\\r\\u000e\\u000f"
                   "\\u0010\\u0011\\u0012\\u0013\\u0014\\u0015\\u0016\\u0017\\u0018\\u0019\\u001a\\u001b"
                   "\\u001c\\u001d\\u001e\\u001f\""},
        StringCase{"Nul", std::string("a\0b", 3), "\"a\\u0000b\""},
        // Characters beyond ASCII stay as they are, the line separator too.
        StringCase{"Utf8", "Zo\xC3\xAB-\xE6\xB5\x8B \xF0\x9F\x98\x80 \xE2\x80\xA8",
                   "\"Zo\xC3\xAB-\xE6\xB5\x8B \xF0\x9F\x98\x80 \xE2\x80\xA8\""},
        // A byte that begins no valid sequence: one U+FFFD for each byte.
        StringCase{"InvalidUtf8",
                   "a\xFF"
                   "b\xC3"
                   "c\xE6\xB5"
                   "d\xED\xA0\x80"
                   "e\xC0\xAF"
                   "f\xF4\x90\x80\x80"
                   "g",
                   "\"a\xEF\xBF\xBD"
                   "b\xEF\xBF\xBD"
                   "c\xEF\xBF\xBD\xEF\xBF\xBD"
                   "d\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
                   "e\xEF\xBF\xBD\xEF\xBF\xBD"
                   "f\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
                   "g\"",
                   false}),
    [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------------ objects

TEST(JsonObjectTest, MembersInTheOrderOfTheirNamesWhateverTheOrderSet) {
  // Members are set out of name order and "blocks" is set twice. Text must therefore sort by name
  // and keep only the later value.
  JsonObject object;
  // Each setter returns the object, so the calls chain.
  object.SetString("time", "2026-12-12T19:39:36.033Z")
      .SetInteger("blocks_sent", 4)
      .SetInteger("blocks", 1041)
      .SetBool("held", false)
      .SetInteger("bytes_per_s", 63072)
      .SetString("event", "progress")
      .SetInteger("holder_pid", std::numeric_limits<std::int64_t>::max())
      .SetInteger("blocks", 1042)
      .SetBool("z", true);
  // Names sort byte by byte. "blocks" comes before "blocks_sent" because a prefix sorts first, and
  // both come before "bytes_per_s" because 'l' < 'y'. The int64 maximum is written in full, with
  // no rounding through a double.
  const std::string expected =
      "{\"blocks\":1042,\"blocks_sent\":4,\"bytes_per_s\":63072,\"event\":\"progress\",\"held\":false,"
      "\"holder_pid\":9223372036854775807,\"time\":\"2026-12-12T19:39:36.033Z\",\"z\":true}";
  EXPECT_EQ(object.Text(), expected);
#ifdef KORRIN_TEST_AGAINST_QT
  // Qt's object is built in yet another order and has "blocks" only once. Agreement with it shows
  // that Qt sorts keys the same way.
  const QJsonObject qt{{"time", "2026-12-12T19:39:36.033Z"},
                       {"blocks_sent", 4},
                       {"held", false},
                       {"bytes_per_s", 63072},
                       {"event", "progress"},
                       {"holder_pid", std::numeric_limits<qint64>::max()},
                       {"blocks", 1042},
                       {"z", true}};
  // The literal is compared, not object.Text(), so Qt confirms the expected spelling on its own.
  EXPECT_EQ(expected, QJsonDocument(qt).toJson(QJsonDocument::Compact).toStdString());
#endif
  EXPECT_EQ(object.Integer("blocks"), 1042) << "set twice: the later value";
  EXPECT_EQ(object.String("event"), "progress");
  // A typed getter gives nullopt for a member of another type, just as for a missing name.
  EXPECT_EQ(object.Integer("event"), std::nullopt) << "a member of another type";
  EXPECT_EQ(object.String("absent"), std::nullopt);
  // An object with no members writes as {}.
  EXPECT_EQ(JsonObject().Text(), "{}");
}

}  // namespace
}  // namespace korrin::console
