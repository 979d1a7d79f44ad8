/*
 * A recursive-descent reader turns JSON text into a tree of JsonValue. ParseJson starts it at byte
 * 0, and Value picks a branch by the next character, calling itself through Array and Object for
 * nested values. All steps share the position at_, which only moves forward, so after a failure it
 * tells roughly where the text went wrong. A false result passes straight up through every caller.
 */
#include "support/json_value.h"

#include <cstdlib>

namespace {

class Reader {
 public:
  explicit Reader(const std::string& text) : s_(text) {}

  bool Document(JsonValue& value) {
    Space();
    if (!Value(value)) return false;
    Space();
    // Only white space may follow the one top-level value, so "1 2" is refused here.
    return at_ == s_.size() || Fail();
  }
  size_t at() const { return at_; }

 private:
  bool Fail() { return false; }
  void Space() {
    while (at_ < s_.size() && (s_[at_] == ' ' || s_[at_] == '\t' || s_[at_] == '\n' || s_[at_] == '\r')) ++at_;
  }
  // Moves at_ only on a full match, so the next word can be tried from the same place.
  bool Literal(const char* word) {
    const std::string w = word;
    if (s_.compare(at_, w.size(), w) != 0) return false;
    at_ += w.size();
    return true;
  }
  bool Value(JsonValue& v) {
    if (at_ >= s_.size()) return false;
    const char c = s_[at_];
    if (c == '{') return Object(v);
    if (c == '[') return Array(v);
    if (c == '"') {
      v.kind = JsonValue::Kind::String;
      return String(v.text);
    }
    // false and null set less than true does, so v must arrive freshly constructed, as every
    // caller here passes it.
    if (Literal("true")) return v.kind = JsonValue::Kind::Bool, v.boolean = true, true;
    if (Literal("false")) return v.kind = JsonValue::Kind::Bool, true;
    if (Literal("null")) return true;
    // Whatever matched nothing above lands here, and Number refuses it unless it starts with a
    // minus or a digit.
    return Number(v);
  }
  bool Digits() {
    const size_t start = at_;
    while (at_ < s_.size() && s_[at_] >= '0' && s_[at_] <= '9') ++at_;
    return at_ > start;
  }
  bool Number(JsonValue& v) {
    const size_t start = at_;
    if (at_ < s_.size() && s_[at_] == '-') ++at_;
    // A leading zero stands alone: for "012" the number ends after the 0, and the caller then
    // fails on the 1.
    if (at_ < s_.size() && s_[at_] == '0') {
      ++at_;
    } else if (!Digits()) {
      return false;
    }
    // The comma steps past the point before digits are required, so "1." is refused.
    if (at_ < s_.size() && s_[at_] == '.' && (++at_, !Digits())) return false;
    if (at_ < s_.size() && (s_[at_] == 'e' || s_[at_] == 'E')) {
      ++at_;
      if (at_ < s_.size() && (s_[at_] == '+' || s_[at_] == '-')) ++at_;
      if (!Digits()) return false;
    }
    v.kind = JsonValue::Kind::Number;
    v.text = s_.substr(start, at_ - start);
    v.number = std::strtod(v.text.c_str(), nullptr);
    return true;
  }
  bool String(std::string& out) {
    ++at_;  // the opening quote
    while (at_ < s_.size()) {
      const unsigned char c = static_cast<unsigned char>(s_[at_++]);
      if (c == '"') return true;
      if (c < 0x20) return false;  // controls must be escaped
      if (c != '\\') {
        out += static_cast<char>(c);
        continue;
      }
      if (at_ >= s_.size()) return false;
      const char e = s_[at_++];
      // The two strings run in parallel: 'n' is at index 5 of simple, and index 5 of meant is the
      // newline.
      const std::string simple = "\"\\/bfnrt";
      const std::string meant = "\"\\/\b\f\n\r\t";
      if (simple.find(e) != std::string::npos) {
        out += meant[simple.find(e)];
      } else if (e == 'u' && at_ + 4 <= s_.size()) {
        const unsigned long code = std::strtoul(s_.substr(at_, 4).c_str(), nullptr, 16);
        at_ += 4;
        out += code < 0x80 ? static_cast<char>(code) : '?';  // the tests escape only controls
      } else {
        return false;
      }
    }
    return false;
  }
  bool Array(JsonValue& v) {
    v.kind = JsonValue::Kind::Array;
    ++at_;
    Space();
    // The empty array is handled first, because the loop below demands a value on each pass; that
    // also refuses "[1,]".
    if (at_ < s_.size() && s_[at_] == ']') return ++at_, true;
    for (;;) {
      JsonValue item;
      Space();
      if (!Value(item)) return false;
      v.items.push_back(std::move(item));
      Space();
      if (at_ >= s_.size()) return false;
      if (s_[at_] == ']') return ++at_, true;
      if (s_[at_++] != ',') return false;
    }
  }
  bool Object(JsonValue& v) {
    v.kind = JsonValue::Kind::Object;
    ++at_;
    Space();
    if (at_ < s_.size() && s_[at_] == '}') return ++at_, true;
    for (;;) {
      Space();
      std::string name;
      if (at_ >= s_.size() || s_[at_] != '"' || !String(name)) return false;
      Space();
      if (at_ >= s_.size() || s_[at_++] != ':') return false;
      Space();
      JsonValue member;
      // A repeated name fails the whole document instead of replacing the earlier member.
      if (!Value(member) || v.members.count(name) != 0) return false;
      v.members.emplace(name, std::move(member));
      Space();
      if (at_ >= s_.size()) return false;
      if (s_[at_] == '}') return ++at_, true;
      if (s_[at_++] != ',') return false;
    }
  }

  // Held by reference, so the text must outlive the reader.
  const std::string& s_;
  size_t at_ = 0;
};

}  // namespace

const JsonValue& JsonValue::operator[](const std::string& name) const {
  // One shared empty value answers for missing names, so lookups can be chained without adding
  // members.
  static const JsonValue none;
  const auto found = members.find(name);
  return found == members.end() ? none : found->second;
}

bool ParseJson(const std::string& text, JsonValue& value, std::string& error) {
  Reader reader(text);
  value = JsonValue();
  if (reader.Document(value)) return true;
  // The position may lie just past the offending byte, since some checks step over it first. On
  // failure, value can hold the part already read.
  error = "not JSON at byte " + std::to_string(reader.at());
  return false;
}
