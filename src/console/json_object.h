// One JSON object as the console writes its events: compact, on one line,
// members in the order of their names, numbers and strings spelled as Qt's
// QJsonDocument spells them, so that every build (with Qt or without it)
// writes the same bytes for the same event and a reader of the Linux
// console's records reads the Windows console's unchanged.
//
// Spelling: a string is UTF-8 with '"' and '\' escaped, \b \t \n \f \r for
// those controls and \u00XX (lower case) for the other controls; every
// other character as it is. A byte that begins no valid UTF-8 sequence
// becomes U+FFFD, one for each such byte. A whole number of at most 2^53 in
// a double is written as an integer; another finite double in the shorter
// of its plain and exponent forms (the plain one on a tie), with the fewest
// digits that read back as the same double and an exponent of at least two
// digits ("1e-05"); a NaN or an infinity as null.
//
// Error convention: none; nothing here fails. Threads: an object belongs to
// one thread at a time.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace korrin::console {

class JsonObject {
 public:
  // A member set twice keeps the later value.
  JsonObject& SetString(const std::string& key, std::string_view value);
  JsonObject& SetInteger(const std::string& key, std::int64_t value);
  JsonObject& SetNumber(const std::string& key, double value);
  JsonObject& SetBool(const std::string& key, bool value);

  bool Has(const std::string& key) const { return members_.count(key) != 0; }
  // The member's value when it has that type.
  std::optional<std::string> String(const std::string& key) const;
  std::optional<std::int64_t> Integer(const std::string& key) const;

  // The object's text, without a newline.
  std::string Text() const;

 private:
  std::map<std::string, std::variant<std::string, std::int64_t, double, bool>> members_;
};

// The parts of the text, for anyone who writes JSON the same way.
std::string JsonString(std::string_view value);
std::string JsonNumber(double value);

}  // namespace korrin::console
