#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A small JSON value for the client's input and output: objects keep their key order, numbers keep
// the text they were written with, so that integers and floats are read back exactly.
namespace kestrix::cli {

class Json {
  public:
    enum class Kind { Null, Bool, Number, String, Array, Object };
    using Members = std::vector<std::pair<std::string, Json>>;

    Json() = default;
    static Json null() { return Json(); }
    static Json boolean(bool b);
    static Json integer(std::int64_t v);
    static Json unsignedInteger(std::uint64_t v);
    // The shortest text that reads back to the same single-precision value; null when the value
    // is not finite (JSON has no such numbers).
    static Json floatNumber(float v);
    static Json string(std::string utf8);
    // A number from its JSON text (trusted to be well-formed).
    static Json numberText(std::string text);
    static Json array(std::vector<Json> items = {});
    static Json object(Members members = {});

    Kind kind() const { return kind_; }
    bool isNull() const { return kind_ == Kind::Null; }
    bool isNumber() const { return kind_ == Kind::Number; }
    bool isString() const { return kind_ == Kind::String; }
    bool isArray() const { return kind_ == Kind::Array; }
    bool isObject() const { return kind_ == Kind::Object; }

    bool boolean() const { return bool_; }
    // The number as written, or the string's UTF-8 text.
    const std::string& text() const { return text_; }
    const std::vector<Json>& items() const { return items_; }
    const Members& members() const { return members_; }

    // Object access; nullptr when the key is absent.
    const Json* find(std::string_view key) const;
    Json& add(std::string key, Json value);  // appends (objects only)
    void push(Json value);                   // appends (arrays only)

    // One line, no insignificant blanks; UTF-8 passes through unescaped.
    std::string dump() const;

    // Exactly one value, blanks around it allowed. On failure `error` says where and why.
    static std::optional<Json> parse(std::string_view text, std::string* error);

  private:
    Kind kind_ = Kind::Null;
    bool bool_ = false;
    std::string text_;
    std::vector<Json> items_;
    Members members_;

    void dumpTo(std::string& out) const;
};

// A number's text as an exact integer; empty when it has a fraction or exponent part or does not
// fit 64 bits.
std::optional<std::int64_t> jsonInteger(const Json& number);

}  // namespace kestrix::cli
