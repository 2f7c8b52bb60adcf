/*
 * Builds JSON text by hand for the console's flat objects. JsonObject keeps each key's last value
 * as a string, integer, double or bool, and Text writes members_ in its iteration order through
 * JsonString and JsonNumber. Invalid UTF-8 is repaired rather than refused, and numbers take the
 * shorter of plain and exponent form.
 */
#include "console/json_object.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace korrin::console {

namespace {

// The length of the valid UTF-8 sequence at `at`, or 0: no overlong forms,
// no surrogates, nothing beyond U+10FFFF.
std::size_t Utf8Length(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return 1;
  std::size_t length;
  // Only the second byte's range depends on the lead; later bytes just need the 10xxxxxx
  // continuation pattern.
  unsigned char low = 0x80, high = 0xBF;  // the bounds of the second byte
  // C0 and C1 could only start overlong forms, so they fall to the refusal below.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // E0 followed by a byte below A0 would be overlong; ED followed by a byte above 9F would
    // encode a surrogate.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    // F0 below 90 is overlong, and F4 above 8F passes U+10FFFF.
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is invalid.
  if (at + length > text.size()) return 0;
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i)
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
  return length;
}

}  // namespace

std::string JsonString(std::string_view value) {
  std::string out = "\"";
  for (std::size_t i = 0; i < value.size();) {
    const unsigned char c = static_cast<unsigned char>(value[i]);
    const std::size_t length = Utf8Length(value, i);
    if (length == 0) {
      // The replacement is U+FFFD, and the loop moves on by one byte only, so the next byte is
      // tried as a new lead and valid text after a stray byte survives.
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    if (length > 1) {
      out.append(value.substr(i, length));
      i += length;
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
          out += escape;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
    ++i;
  }
  out.push_back('"');
  return out;
}

std::string JsonNumber(double value) {
  // JSON has no NaN or infinity.
  if (!std::isfinite(value)) return "null";
  constexpr double kLargestExact = 9007199254740992.0;  // 2^53
  // Whole values up to 2^53 print as integers: 3.0 gives 3, and -0.0 gives 0.
  if (value == std::trunc(value) && std::fabs(value) <= kLargestExact)
    return std::to_string(static_cast<long long>(value));
  // The fewest digits that read back as `value`, in exponent form: the
  // digits and the exponent, from which both forms are made.
  char buffer[64];
  // Without a precision, to_chars gives the shortest form that reads back exactly, such as
  // 1.2345e-05.
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  if (error != std::errc()) return "null";
  const std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  const bool negative = text.front() == '-';
  const std::size_t e = text.find('e');
  std::string digits;
  // Takes the mantissa's digits without sign or point: 1.2345e-05 gives 12345 and exponent -5.
  for (char c : text.substr(negative ? 1 : 0, e - (negative ? 1 : 0)))
    if (c != '.') digits.push_back(c);
  const int exponent = std::atoi(std::string(text.substr(e + 1)).c_str());

  std::string scientific = digits.substr(0, 1);
  if (digits.size() > 1) scientific += "." + digits.substr(1);
  char tail[16];
  std::snprintf(tail, sizeof tail, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
  scientific += tail;

  std::string plain;
  const int point = exponent + 1;  // digits before the decimal point
  // For 1.2345e-05, point is -4, and the plain 0.000012345 is longer than the exponent form, which
  // wins. For 0.001, the two forms tie at five characters with 1e-03, and plain wins.
  if (point <= 0) {
    plain = "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    // Reached for whole values above 2^53: 1e20 pads to 21 digits and loses to 1e+20.
    plain = digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0');
  } else {
    plain = digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
  }
  return (negative ? "-" : "") + (plain.size() <= scientific.size() ? plain : scientific);
}

JsonObject& JsonObject::SetString(const std::string& key, std::string_view value) {
  // Setting a key again replaces its value and its type.
  members_[key] = std::string(value);
  return *this;
}

JsonObject& JsonObject::SetInteger(const std::string& key, std::int64_t value) {
  members_[key] = value;
  return *this;
}

JsonObject& JsonObject::SetNumber(const std::string& key, double value) {
  members_[key] = value;
  return *this;
}

JsonObject& JsonObject::SetBool(const std::string& key, bool value) {
  members_[key] = value;
  return *this;
}

std::optional<std::string> JsonObject::String(const std::string& key) const {
  const auto it = members_.find(key);
  if (it == members_.end() || !std::holds_alternative<std::string>(it->second)) return std::nullopt;
  return std::get<std::string>(it->second);
}

std::optional<std::int64_t> JsonObject::Integer(const std::string& key) const {
  const auto it = members_.find(key);
  // Nothing is converted: a key set by SetNumber gives nullopt here.
  if (it == members_.end() || !std::holds_alternative<std::int64_t>(it->second)) return std::nullopt;
  return std::get<std::int64_t>(it->second);
}

std::string JsonObject::Text() const {
  std::string out = "{";
  for (const auto& [key, value] : members_) {
    // out holds only the brace until the first member, so every later member is preceded by a
    // comma.
    if (out.size() > 1) out.push_back(',');
    out += JsonString(key);
    out.push_back(':');
    if (const auto* text = std::get_if<std::string>(&value)) {
      out += JsonString(*text);
    } else if (const auto* integer = std::get_if<std::int64_t>(&value)) {
      out += std::to_string(*integer);
    } else if (const auto* number = std::get_if<double>(&value)) {
      out += JsonNumber(*number);
    } else {
      // Whatever is not a string, integer or double is read as a bool.
      out += std::get<bool>(value) ? "true" : "false";
    }
  }
  out.push_back('}');
  return out;
}

}  // namespace korrin::console
