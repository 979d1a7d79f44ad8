// A small strict JSON reader for the tests (RFC 8259): what the program writes is read back
// without trusting the code that wrote it.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

struct JsonValue {
  enum class Kind { Null, Bool, Number, String, Array, Object } kind = Kind::Null;
  bool boolean = false;
  double number = 0;
  std::string text;  // a string's value, or a number as written
  std::vector<JsonValue> items;
  std::map<std::string, JsonValue> members;

  // The member of an object, or a null value when there is none.
  const JsonValue& operator[](const std::string& name) const;
  const JsonValue& operator[](size_t index) const { return items.at(index); }
  bool IsNull() const { return kind == Kind::Null; }
};

// False, with the offset of the first fault in error, for text that is not one JSON value.
bool ParseJson(const std::string& text, JsonValue& value, std::string& error);
