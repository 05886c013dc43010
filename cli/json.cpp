/*
 * Reads JSON text into a tree of values and writes such a tree back as one line. Reading is
 * recursive descent over a single shared offset: every step moves it past what it consumed, and
 * the first failure records its message and travels up as an empty optional. Numbers are checked
 * for syntax but kept as text, and are converted only when a caller asks for an integer. Writing
 * walks the tree recursively into one string and escapes both keys and string values on the way.
 */
#include "cli/json.h"

#include "blocks/utf8.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace kestrix::cli {
namespace {

// Expects a code point up to 0x10FFFF that is not a surrogate; parseString() joins or rejects
// those first. U+20AC, for example, takes the three-byte branch and becomes E2 82 AC.
void appendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

void dumpString(std::string& out, std::string_view s) {
    out += '"';
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char ch = s[i];
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x80) {
            // Text from a file or a module may hold any bytes; the output stays valid UTF-8,
            // each byte that begins no sequence standing as U+FFFD.
            const std::size_t n = blocks::utf8SequenceLength(s.substr(i));
            if (n == 0) {
                out += "\\ufffd";
            } else {
                out.append(s.substr(i, n));
                // The loop adds the last step itself, so a three-byte sequence advances by two
                // here.
                i += n - 1;
            }
            continue;
        }
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
}

// Holds only a view of the text, which must outlive the parse; the resulting values own their
// strings. One instance parses one document, since the offset is never set back to the start.
class parser {
  public:
    parser(std::string_view text, std::string* error) : s_(text), error_(error) {}

    std::optional<Json> parseDocument() {
        auto v = parseValue(0);
        if (!v) return std::nullopt;
        skipBlanks();
        if (i_ != s_.size()) return fail("unexpected text after the JSON value");
        return v;
    }

  private:
    std::string_view s_;
    std::size_t i_ = 0;
    std::string* error_;

    // Returning nullopt_t lets one helper end functions with different optional types. The offset
    // in the message is counted in bytes and is where reading stopped, which can be just past the
    // offending character. Callers pass an inner failure on without calling this again, so the
    // innermost message survives.
    std::nullopt_t fail(const std::string& why) {
        if (error_) *error_ = why + " at offset " + std::to_string(i_);
        return std::nullopt;
    }

    void skipBlanks() {
        while (i_ < s_.size() &&
               (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r'))
            ++i_;
    }

    // Consumes the word only on a full match; otherwise the offset stays put and the next
    // alternative can be tried.
    bool literal(std::string_view word) {
        if (s_.substr(i_, word.size()) != word) return false;
        i_ += word.size();
        return true;
    }

    std::optional<Json> parseValue(int depth) {
        // Limits the recursion so that deep input ends in an error instead of exhausting the
        // stack. The outermost value has depth 0, so 65 nested arrays pass if the innermost is
        // empty, but a value inside that one has depth 65 and fails.
        if (depth > 64) return fail("JSON nested too deeply");
        skipBlanks();
        if (i_ >= s_.size()) return fail("JSON value missing");
        const char c = s_[i_];
        if (c == '{') return ParseObject(depth);
        if (c == '[') return ParseArray(depth);
        if (c == '"') {
            auto str = parseString();
            if (!str) return std::nullopt;
            return Json::string(std::move(*str));
        }
        // Nothing checks what follows the word. For "truex" this yields true, and the caller then
        // rejects the 'x' as text after the value or as a missing separator.
        if (literal("true")) return Json::boolean(true);
        if (literal("false")) return Json::boolean(false);
        if (literal("null")) return Json::null();
        if (c == '-' || (c >= '0' && c <= '9')) return parseNumber();
        return fail("unexpected character in JSON");
    }

    std::optional<Json> parseNumber() {
        const std::size_t start = i_;
        auto digits = [&] {
            const std::size_t from = i_;
            while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
            return i_ > from;
        };
        // Reading s_[i_] without a bounds check relies on parseValue() having already seen a '-'
        // or a digit here.
        if (s_[i_] == '-') ++i_;
        // A leading zero stands alone: "012" ends after the 0, and the caller rejects the rest.
        if (i_ < s_.size() && s_[i_] == '0') {
            ++i_;
        } else if (!digits()) {
            return fail("malformed number");
        }
        if (i_ < s_.size() && s_[i_] == '.') {
            ++i_;
            if (!digits()) return fail("malformed number");
        }
        if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
            ++i_;
            if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
            if (!digits()) return fail("malformed number");
        }
        // The original spelling is kept, so 1.50 is written back as 1.50.
        return Json::numberText(std::string(s_.substr(start, i_ - start)));
    }

    std::optional<std::uint32_t> hex4() {
        if (i_ + 4 > s_.size()) return std::nullopt;
        std::uint32_t v = 0;
        for (int k = 0; k < 4; ++k) {
            const char h = s_[i_++];
            v <<= 4;
            if (h >= '0' && h <= '9')
                v |= static_cast<std::uint32_t>(h - '0');
            else if (h >= 'a' && h <= 'f')
                v |= static_cast<std::uint32_t>(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F')
                v |= static_cast<std::uint32_t>(h - 'A' + 10);
            else
                return std::nullopt;
        }
        return v;
    }

    // The offset must be on the opening quote, and ends up behind the closing one. Object keys go
    // through here too.
    std::optional<std::string> parseString() {
        ++i_;  // opening quote
        std::string out;
        while (true) {
            if (i_ >= s_.size()) return fail("unterminated string");
            const auto c = static_cast<unsigned char>(s_[i_]);
            if (c == '"') {
                ++i_;
                return out;
            }
            if (c < 0x20) return fail("control character in string");
            if (c != '\\') {
                // Bytes from 0x80 up are copied without a UTF-8 check; dumpString() deals with
                // malformed ones on output.
                out += static_cast<char>(c);
                ++i_;
                continue;
            }
            ++i_;
            if (i_ >= s_.size()) return fail("unterminated string");
            const char e = s_[i_++];
            switch (e) {
                case '"':
                    out += '"';
                    break;
                case '\\':
                    out += '\\';
                    break;
                case '/':
                    out += '/';
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u': {
                    auto cp = hex4();
                    if (!cp) return fail("malformed \\u escape");
                    // A high surrogate must be followed directly by an escaped low one. D83D and
                    // DE00 combine as 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                    if (*cp >= 0xD800 && *cp <= 0xDBFF) {
                        if (!literal("\\u")) return fail("lone surrogate in string");
                        auto low = hex4();
                        if (!low || *low < 0xDC00 || *low > 0xDFFF)
                            return fail("lone surrogate in string");
                        *cp = 0x10000 + ((*cp - 0xD800) << 10) + (*low - 0xDC00);
                    } else if (*cp >= 0xDC00 && *cp <= 0xDFFF) {
                        return fail("lone surrogate in string");
                    }
                    appendUtf8(out, *cp);
                    break;
                }
                default:
                    return fail("unknown escape in string");
            }
        }
    }

    std::optional<Json> ParseArray(int depth) {
        ++i_;
        Json array = Json::array();
        skipBlanks();
        // An empty array is accepted only here. After a comma the loop demands another value, so
        // "[1,]" fails in parseValue() at the bracket.
        if (i_ < s_.size() && s_[i_] == ']') {
            ++i_;
            return array;
        }
        while (true) {
            auto v = parseValue(depth + 1);
            if (!v) return std::nullopt;
            array.push(std::move(*v));
            skipBlanks();
            if (i_ < s_.size() && s_[i_] == ',') {
                ++i_;
                continue;
            }
            if (i_ < s_.size() && s_[i_] == ']') {
                ++i_;
                return array;
            }
            return fail("expected ',' or ']' in array");
        }
    }

    std::optional<Json> ParseObject(int depth) {
        ++i_;
        Json object = Json::object();
        skipBlanks();
        if (i_ < s_.size() && s_[i_] == '}') {
            ++i_;
            return object;
        }
        while (true) {
            skipBlanks();
            // Also reached after a comma, which is why a trailing comma before '}' is an error.
            if (i_ >= s_.size() || s_[i_] != '"') return fail("expected a key in object");
            auto key = parseString();
            if (!key) return std::nullopt;
            if (object.find(*key)) return fail("key \"" + *key + "\" appears twice");
            skipBlanks();
            if (i_ >= s_.size() || s_[i_] != ':') return fail("expected ':' in object");
            ++i_;
            auto v = parseValue(depth + 1);
            if (!v) return std::nullopt;
            object.add(std::move(*key), std::move(*v));
            skipBlanks();
            if (i_ < s_.size() && s_[i_] == ',') {
                ++i_;
                continue;
            }
            if (i_ < s_.size() && s_[i_] == '}') {
                ++i_;
                return object;
            }
            return fail("expected ',' or '}' in object");
        }
    }
};

}  // namespace

Json Json::boolean(bool b) {
    Json j;
    j.kind_ = Kind::Bool;
    j.bool_ = b;
    return j;
}

// The text is not validated, and dump() writes it out verbatim, so malformed text would make the
// output invalid JSON.
Json Json::numberText(std::string text) {
    Json j;
    j.kind_ = Kind::Number;
    j.text_ = std::move(text);
    return j;
}

Json Json::integer(std::int64_t v) { return numberText(std::to_string(v)); }
Json Json::unsignedInteger(std::uint64_t v) { return numberText(std::to_string(v)); }

Json Json::floatNumber(float v) {
    if (!std::isfinite(v)) return null();
    char buf[64];
    // Shortest round trip of the single-precision value itself.
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return numberText(std::string(buf, r.ptr));
}

Json Json::string(std::string utf8) {
    Json j;
    j.kind_ = Kind::String;
    j.text_ = std::move(utf8);
    return j;
}

Json Json::array(std::vector<Json> items) {
    Json j;
    j.kind_ = Kind::Array;
    j.items_ = std::move(items);
    return j;
}

Json Json::object(Members members) {
    Json j;
    j.kind_ = Kind::Object;
    j.members_ = std::move(members);
    return j;
}

// A linear search that returns the first match. The pointer refers into the member vector, so a
// later add() can invalidate it.
const Json* Json::find(std::string_view key) const {
    for (const auto& [k, v] : members_) {
        if (k == key) return &v;
    }
    return nullptr;
}

// The returned reference lets a caller go on filling the new value in place, but only until the
// next add(), which may reallocate the vector.
Json& Json::add(std::string key, Json value) {
    members_.emplace_back(std::move(key), std::move(value));
    return members_.back().second;
}

void Json::push(Json value) { items_.push_back(std::move(value)); }

std::string Json::dump() const {
    std::string out;
    dumpTo(out);
    return out;
}

// Appends to the caller's string, so nested values share one buffer instead of each building its
// own.
void Json::dumpTo(std::string& out) const {
    switch (kind_) {
        case Kind::Null:
            out += "null";
            break;
        case Kind::Bool:
            out += bool_ ? "true" : "false";
            break;
        case Kind::Number:
            out += text_;
            break;
        case Kind::String:
            dumpString(out, text_);
            break;
        case Kind::Array:
            out += '[';
            for (std::size_t k = 0; k < items_.size(); ++k) {
                if (k) out += ',';
                items_[k].dumpTo(out);
            }
            out += ']';
            break;
        case Kind::Object:
            out += '{';
            for (std::size_t k = 0; k < members_.size(); ++k) {
                if (k) out += ',';
                dumpString(out, members_[k].first);
                out += ':';
                members_[k].second.dumpTo(out);
            }
            out += '}';
            break;
    }
}

std::optional<Json> Json::parse(std::string_view text, std::string* error) {
    return parser(text, error).parseDocument();
}

std::optional<std::int64_t> jsonInteger(const Json& number) {
    // text() also holds the content of strings, so without this test the string "12" would pass as
    // a number.
    if (!number.isNumber()) return std::nullopt;
    const std::string& t = number.text();
    // Decided by spelling, not by value: 1e3 and 2.0 are refused although both are whole.
    if (t.find_first_of(".eE") != std::string::npos) return std::nullopt;
    std::int64_t v = 0;
    const auto r = std::from_chars(t.data(), t.data() + t.size(), v);
    // Covers overflow, such as 9223372036854775808, and leftover characters after the digits.
    if (r.ec != std::errc() || r.ptr != t.data() + t.size()) return std::nullopt;
    return v;
}

}  // namespace kestrix::cli
