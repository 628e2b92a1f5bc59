#include "text/json_value.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "text/quote.h"
#include "text/utf8.h"

namespace tamlo::json {
namespace {

constexpr std::size_t kMaxDepth = 10000;

bool isSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool isHex(unsigned char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The offending byte as syntax errors show it. The byte is taken as the code point of the same value
// (0xE9 shows as 'é'), which is how scripts have always seen these messages spelled.
std::string quoteChar(unsigned char c) {
  if (c == '\'') return "'\\''";
  if (c == '"') return "'\"'";
  std::string asText;
  utf8::append(asText, c);
  const std::string q = quote(asText);
  std::string out(1, '\'');
  out.append(q, 1, q.size() - 2);
  out.push_back('\'');
  return out;
}

// Checks the syntax of the whole input byte by byte before any value is built, so that the error a caller
// sees is always the first one in the text, worded as the familiar decoder words it. Each state mirrors
// one position in the grammar; `step` consumes one byte.
class SyntaxChecker {
 public:
  // Returns the error text, or an empty string when the input is one valid JSON value.
  std::string check(std::string_view text) {
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n; ++i) {
      if (state_ == State::InString) {
        // Inside strings nearly every byte just continues the string.
        while (i < n) {
          const unsigned char c = static_cast<unsigned char>(text[i]);
          if (c == '"' || c == '\\' || c < 0x20) break;
          ++i;
        }
        if (i == n) break;
      }
      if (!step(static_cast<unsigned char>(text[i]))) return error_;
    }
    // At the end a space is fed, which completes a top-level number or literal or reports what is missing.
    if (!error_.empty()) return error_;
    if (endTop_) return {};
    step(' ');
    if (endTop_) return {};
    if (error_.empty()) error_ = "unexpected end of JSON input";
    return error_;
  }

 private:
  // One line per kind of token the states scan, the order they are reached in.
  // clang-format off
  enum class State {
    BeginValue, BeginValueOrEmpty, BeginStringOrEmpty, BeginString, EndValue, EndTop,
    InString, InStringEsc, EscU, EscU1, EscU12, EscU123,
    Neg, Int1, Int0, Dot, Dot0, E, ESign, E0,
    T, Tr, Tru, F, Fa, Fal, Fals, N, Nu, Nul,
    Error,
  };
  // clang-format on
  enum class Container : unsigned char { ObjectKey, ObjectValue, ArrayValue };

  bool fail(unsigned char c, const char* context) {
    state_ = State::Error;
    error_ = "invalid character " + quoteChar(c) + " " + context;
    return false;
  }

  bool push(unsigned char c, Container container) {
    stack_.push_back(container);
    if (stack_.size() <= kMaxDepth) return true;
    return fail(c, "exceeded max depth");
  }

  bool literal(unsigned char c, unsigned char want, State next, const char* context) {
    if (c != want) return fail(c, context);
    state_ = next;
    return true;
  }

  bool beginValue(unsigned char c) {
    if (isSpace(c)) return true;
    switch (c) {
      case '{': state_ = State::BeginStringOrEmpty; return push(c, Container::ObjectKey);
      case '[': state_ = State::BeginValueOrEmpty; return push(c, Container::ArrayValue);
      case '"': state_ = State::InString; return true;
      case '-': state_ = State::Neg; return true;
      case '0': state_ = State::Int0; return true;
      case 't': state_ = State::T; return true;
      case 'f': state_ = State::F; return true;
      case 'n': state_ = State::N; return true;
      default: break;
    }
    if (c >= '1' && c <= '9') {
      state_ = State::Int1;
      return true;
    }
    return fail(c, "looking for beginning of value");
  }

  bool endValue(unsigned char c) {
    if (stack_.empty()) {
      state_ = State::EndTop;
      endTop_ = true;
      return endTop(c);
    }
    if (isSpace(c)) {
      state_ = State::EndValue;
      return true;
    }
    switch (stack_.back()) {
      case Container::ObjectKey:
        if (c == ':') {
          stack_.back() = Container::ObjectValue;
          state_ = State::BeginValue;
          return true;
        }
        return fail(c, "after object key");
      case Container::ObjectValue:
        if (c == ',') {
          stack_.back() = Container::ObjectKey;
          state_ = State::BeginString;
          return true;
        }
        if (c == '}') {
          stack_.pop_back();
          state_ = State::EndValue;
          return true;
        }
        return fail(c, "after object key:value pair");
      case Container::ArrayValue:
        if (c == ',') {
          state_ = State::BeginValue;
          return true;
        }
        if (c == ']') {
          stack_.pop_back();
          state_ = State::EndValue;
          return true;
        }
        return fail(c, "after array element");
    }
    return fail(c, "");
  }

  bool endTop(unsigned char c) {
    if (isSpace(c)) return true;
    return fail(c, "after top-level value");
  }

  bool step(unsigned char c) {
    switch (state_) {
      case State::BeginValue: return beginValue(c);
      case State::BeginValueOrEmpty:
        if (isSpace(c)) return true;
        if (c == ']') return endValue(c);
        return beginValue(c);
      case State::BeginStringOrEmpty:
        if (isSpace(c)) return true;
        if (c == '}') {
          stack_.back() = Container::ObjectValue;
          return endValue(c);
        }
        [[fallthrough]];
      case State::BeginString:
        if (isSpace(c)) return true;
        if (c == '"') {
          state_ = State::InString;
          return true;
        }
        return fail(c, "looking for beginning of object key string");
      case State::EndValue: return endValue(c);
      case State::EndTop: return endTop(c);
      case State::InString:
        if (c == '"') {
          state_ = State::EndValue;
          return true;
        }
        if (c == '\\') {
          state_ = State::InStringEsc;
          return true;
        }
        if (c < 0x20) return fail(c, "in string literal");
        return true;
      case State::InStringEsc:
        switch (c) {
          case 'b':
          case 'f':
          case 'n':
          case 'r':
          case 't':
          case '\\':
          case '/':
          case '"': state_ = State::InString; return true;
          case 'u': state_ = State::EscU; return true;
          default: return fail(c, "in string escape code");
        }
      case State::EscU:
      case State::EscU1:
      case State::EscU12:
      case State::EscU123:
        if (!isHex(c)) return fail(c, "in \\u hexadecimal character escape");
        state_ = state_ == State::EscU     ? State::EscU1
                 : state_ == State::EscU1  ? State::EscU12
                 : state_ == State::EscU12 ? State::EscU123
                                           : State::InString;
        return true;
      case State::Neg:
        if (c == '0') {
          state_ = State::Int0;
          return true;
        }
        if (c >= '1' && c <= '9') {
          state_ = State::Int1;
          return true;
        }
        return fail(c, "in numeric literal");
      case State::Int1:
        if (isDigit(c)) return true;
        [[fallthrough]];
      case State::Int0:
        if (c == '.') {
          state_ = State::Dot;
          return true;
        }
        if (c == 'e' || c == 'E') {
          state_ = State::E;
          return true;
        }
        return endValue(c);
      case State::Dot:
        if (isDigit(c)) {
          state_ = State::Dot0;
          return true;
        }
        return fail(c, "after decimal point in numeric literal");
      case State::Dot0:
        if (isDigit(c)) return true;
        if (c == 'e' || c == 'E') {
          state_ = State::E;
          return true;
        }
        return endValue(c);
      case State::E:
        if (c == '+' || c == '-') {
          state_ = State::ESign;
          return true;
        }
        [[fallthrough]];
      case State::ESign:
        if (isDigit(c)) {
          state_ = State::E0;
          return true;
        }
        return fail(c, "in exponent of numeric literal");
      case State::E0:
        if (isDigit(c)) return true;
        return endValue(c);
      case State::T: return literal(c, 'r', State::Tr, "in literal true (expecting 'r')");
      case State::Tr: return literal(c, 'u', State::Tru, "in literal true (expecting 'u')");
      case State::Tru: return literal(c, 'e', State::EndValue, "in literal true (expecting 'e')");
      case State::F: return literal(c, 'a', State::Fa, "in literal false (expecting 'a')");
      case State::Fa: return literal(c, 'l', State::Fal, "in literal false (expecting 'l')");
      case State::Fal: return literal(c, 's', State::Fals, "in literal false (expecting 's')");
      case State::Fals: return literal(c, 'e', State::EndValue, "in literal false (expecting 'e')");
      case State::N: return literal(c, 'u', State::Nu, "in literal null (expecting 'u')");
      case State::Nu: return literal(c, 'l', State::Nul, "in literal null (expecting 'l')");
      case State::Nul: return literal(c, 'l', State::EndValue, "in literal null (expecting 'l')");
      case State::Error: return false;
    }
    return false;
  }

  State state_ = State::BeginValue;
  std::vector<Container> stack_;
  bool endTop_ = false;
  std::string error_;
};

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Four hex digits after "\u" at s[i]; -1 when s[i] does not start such an escape.
int32_t readU4(std::string_view s, std::size_t i) {
  if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return -1;
  int32_t v = 0;
  for (std::size_t k = i + 2; k < i + 6; ++k) {
    if (!isHex(static_cast<unsigned char>(s[k]))) return -1;
    v = v * 16 + hexValue(s[k]);
  }
  return v;
}

// Does the decimal literal (already known valid) denote a magnitude of at least 1? Used only to tell
// overflow from underflow when the library reports a value out of range.
bool magnitudeAtLeastOne(std::string_view lit) {
  // The value is 0.d1d2... x 10^(place + exponent), d1 being the first non-zero digit.
  std::size_t i = lit[0] == '-' ? 1 : 0;
  const std::size_t intStart = i;
  while (i < lit.size() && isDigit(static_cast<unsigned char>(lit[i]))) ++i;
  const std::string_view intPart = lit.substr(intStart, i - intStart);
  std::string_view fraction;
  if (i < lit.size() && lit[i] == '.') {
    const std::size_t fracStart = ++i;
    while (i < lit.size() && isDigit(static_cast<unsigned char>(lit[i]))) ++i;
    fraction = lit.substr(fracStart, i - fracStart);
  }
  int64_t place;
  if (const std::size_t k = intPart.find_first_not_of('0'); k != std::string_view::npos) {
    place = static_cast<int64_t>(intPart.size() - k);
  } else if (const std::size_t j = fraction.find_first_not_of('0'); j != std::string_view::npos) {
    place = -static_cast<int64_t>(j);
  } else {
    return false;  // zero
  }
  int64_t exponent = 0;
  if (i < lit.size()) {  // 'e' or 'E'
    ++i;
    bool negative = false;
    if (lit[i] == '+' || lit[i] == '-') negative = lit[i++] == '-';
    for (; i < lit.size(); ++i) {
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (lit[i] - '0');
    }
    if (negative) exponent = -exponent;
  }
  return place + exponent > 0;
}

}  // namespace

// Builds values from text that SyntaxChecker accepted, so it only needs to know where things end.
// Containers are kept on an explicit stack: documents nested thousands deep must not exhaust the
// call stack.
class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  Value run() {
    struct Frame {
      Value value;
      std::string key;
      std::size_t start;
    };
    std::vector<Frame> stack;
    for (;;) {
      skipSpace();
      Value v;
      const std::size_t start = pos_;
      const char c = s_[pos_];
      bool opened = false;
      switch (c) {
        case '{':
        case '[': {
          ++pos_;
          Frame f{Value(), std::string(), start};
          f.value.kind_ = c == '{' ? Kind::Object : Kind::Array;
          stack.push_back(std::move(f));
          skipSpace();
          if (s_[pos_] == (c == '{' ? '}' : ']')) {
            ++pos_;
            v = std::move(stack.back().value);
            v.raw_ = s_.substr(start, pos_ - start);
            stack.pop_back();
          } else {
            if (c == '{') readKey(stack.back().key);
            opened = true;
          }
          break;
        }
        case '"':
          v.kind_ = Kind::String;
          readString(v.text_);
          break;
        case 't':
          v.kind_ = Kind::Bool;
          v.bool_ = true;
          pos_ += 4;
          break;
        case 'f':
          v.kind_ = Kind::Bool;
          pos_ += 5;
          break;
        case 'n': pos_ += 4; break;
        default: readNumber(v); break;
      }
      if (opened) continue;
      if (v.raw_.empty()) v.raw_ = s_.substr(start, pos_ - start);

      // Attach the finished value; closing brackets finish their containers in turn.
      for (;;) {
        if (stack.empty()) return v;
        Frame& top = stack.back();
        if (top.value.kind_ == Kind::Object) {
          top.value.members_.emplace_back(std::move(top.key), std::move(v));
          top.key.clear();
        } else {
          top.value.items_.push_back(std::move(v));
        }
        skipSpace();
        const char next = s_[pos_++];
        if (next == ',') {
          if (top.value.kind_ == Kind::Object) readKey(top.key);
          break;
        }
        v = std::move(top.value);
        v.raw_ = s_.substr(top.start, pos_ - top.start);
        stack.pop_back();
      }
    }
  }

 private:
  void skipSpace() {
    while (pos_ < s_.size() && isSpace(static_cast<unsigned char>(s_[pos_]))) ++pos_;
  }

  // Reads `"key"` and the colon after it.
  void readKey(std::string& key) {
    skipSpace();
    readString(key);
    skipSpace();
    ++pos_;  // ':'
  }

  void readString(std::string& out) {
    ++pos_;  // opening quote
    for (;;) {
      std::size_t run = pos_;
      while (run < s_.size()) {
        const unsigned char b = static_cast<unsigned char>(s_[run]);
        if (b == '"' || b == '\\' || b >= 0x80) break;
        ++run;
      }
      out.append(s_.data() + pos_, run - pos_);
      pos_ = run;
      const unsigned char c = static_cast<unsigned char>(s_[pos_]);
      if (c == '"') {
        ++pos_;
        return;
      }
      if (c >= 0x80) {
        // Invalid bytes become U+FFFD one by one; valid sequences are copied as they are.
        const utf8::Decoded d = utf8::decode(s_, pos_);
        if (d.valid) {
          out.append(s_.data() + pos_, d.width);
        } else {
          utf8::append(out, utf8::kReplacement);
        }
        pos_ += d.width;
        continue;
      }
      const char e = s_[pos_ + 1];
      switch (e) {
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          int32_t r = readU4(s_, pos_);
          pos_ += 6;
          if (r >= 0xD800 && r < 0xE000) {
            // A high surrogate followed by an escaped low one is one character; any other surrogate,
            // paired wrongly or alone, stands for U+FFFD and the escape after it is read on its own.
            const int32_t r2 = readU4(s_, pos_);
            if (r < 0xDC00 && r2 >= 0xDC00 && r2 < 0xE000) {
              r = 0x10000 + ((r - 0xD800) << 10) + (r2 - 0xDC00);
              pos_ += 6;
            } else {
              r = utf8::kReplacement;
            }
          }
          utf8::append(out, static_cast<char32_t>(r));
          continue;
        }
        default: out.push_back(e); break;  // " \ /
      }
      pos_ += 2;
    }
  }

  void readNumber(Value& v) {
    const std::size_t start = pos_;
    while (pos_ < s_.size()) {
      const char c = s_[pos_];
      if (isDigit(static_cast<unsigned char>(c)) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E') {
        ++pos_;
      } else {
        break;
      }
    }
    const std::string_view lit = s_.substr(start, pos_ - start);
    v.kind_ = Kind::Number;
    v.text_.assign(lit);
    double d = 0;
    const auto r = std::from_chars(lit.data(), lit.data() + lit.size(), d);
    if (r.ec == std::errc::result_out_of_range) {
      const bool negative = lit[0] == '-';
      if (magnitudeAtLeastOne(lit)) {
        d = negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
        v.inRange_ = false;
      } else {
        d = negative ? -0.0 : 0.0;
      }
    }
    v.number_ = d;
  }

  std::string_view s_;
  std::size_t pos_ = 0;
};

Value Value::makeBool(bool b) {
  Value v;
  v.kind_ = Kind::Bool;
  v.bool_ = b;
  return v;
}

Value Value::makeNumber(double d, std::string text) {
  Value v;
  v.kind_ = Kind::Number;
  v.number_ = d;
  v.inRange_ = std::isfinite(d);
  v.text_ = std::move(text);
  return v;
}

Value Value::makeString(std::string s) {
  Value v;
  v.kind_ = Kind::String;
  v.text_ = std::move(s);
  return v;
}

Value Value::makeArray(std::vector<Value> items) {
  Value v;
  v.kind_ = Kind::Array;
  v.items_ = std::move(items);
  return v;
}

Value Value::makeObject(std::vector<Member> members) {
  Value v;
  v.kind_ = Kind::Object;
  v.members_ = std::move(members);
  return v;
}

const Value* Value::find(std::string_view key) const {
  for (auto it = members_.rbegin(); it != members_.rend(); ++it) {
    if (it->first == key) return &it->second;
  }
  return nullptr;
}

namespace {

// Folds one character of a member name for comparison. Besides ASCII letters, the two non-ASCII
// characters whose simple case folding lands in ASCII (KELVIN SIGN -> k, LONG S -> s) match too, as they
// do for decoders that fold names by Unicode rules; other characters match only themselves.
char32_t foldRune(char32_t r) {
  if (r >= 'A' && r <= 'Z') return r + ('a' - 'A');
  if (r == 0x212A) return 'k';
  if (r == 0x017F) return 's';
  return r;
}

bool equalFold(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const utf8::Decoded da = utf8::decode(a, i);
    const utf8::Decoded db = utf8::decode(b, j);
    if (foldRune(da.rune) != foldRune(db.rune)) return false;
    i += da.width;
    j += db.width;
  }
  return i == a.size() && j == b.size();
}

}  // namespace

// Every member whose name matches the field exactly or up to letter case writes the field in turn while
// a record is decoded, so the last such member is the one a decoded record ends up holding.
const Value* Value::findField(std::string_view key) const {
  for (auto it = members_.rbegin(); it != members_.rend(); ++it) {
    if (it->first == key || equalFold(it->first, key)) return &it->second;
  }
  return nullptr;
}

bool fieldNameMatches(std::string_view member, std::string_view field) {
  return member == field || equalFold(member, field);
}

Result<Value> parse(std::string_view text) {
  std::string syntaxError = SyntaxChecker().check(text);
  if (!syntaxError.empty()) return makeError(std::move(syntaxError));
  return Parser(text).run();
}

const char* kindName(Kind kind) {
  switch (kind) {
    case Kind::Null: return "null";
    case Kind::Bool: return "bool";
    case Kind::Number: return "number";
    case Kind::String: return "string";
    case Kind::Array: return "array";
    case Kind::Object: return "object";
  }
  return "null";
}

}  // namespace tamlo::json
