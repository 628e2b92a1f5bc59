/*
 * Turns response headers into a RetryHint: a capped wait, a quota rate and two flags. Small
 * parsers for trimmed text, digit-only numbers, positive decimals, the three HTTP date forms and
 * comma-and-semicolon lists feed readRetryHint. It takes the first readable reset field and lets a
 * readable Retry-After override it. readGrpcRetryHint runs the same reading, then lets gRPC's
 * pushback override the wait.
 */
#include "pace/retry_hint.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <ctime>

namespace tamlo::pace {

namespace {

using std::chrono::nanoseconds;

// Unix times start here; a reset value above it is a moment, not a number of seconds.
constexpr long long kResetIsUnixTime = 1'000'000'000;

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Only digits are accepted after trimming, so a sign, a decimal point or an empty value is not a
// number: "  120 " gives 120, while "-1" and "1.5" give nothing.
std::optional<long long> wholeNumber(std::string_view s) {
  s = trimmed(s);
  if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  long long value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // More digits than a long long holds is still a very long wait.
  if (ec == std::errc::result_out_of_range) return std::numeric_limits<long long>::max();
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// Accepts decimals such as "0.5", but not zero, negatives, infinities, NaN or trailing text.
std::optional<double> positiveNumber(std::string_view s) {
  s = trimmed(s);
  double value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(value) || value <= 0) return std::nullopt;
  return value;
}

nanoseconds capped(long double seconds) {
  const long double limit = std::chrono::duration<long double>(kMaxServiceWait).count();
  // The negated test also sends NaN to zero. The cap is checked before duration_cast, so a huge
  // count such as the largest long long never overflows nanoseconds.
  if (!(seconds > 0)) return nanoseconds(0);
  if (seconds >= limit) return kMaxServiceWait;
  return std::chrono::duration_cast<nanoseconds>(std::chrono::duration<long double>(seconds));
}

std::optional<int> monthIndex(std::string_view name) {
  static constexpr std::array<std::string_view, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (size_t i = 0; i < kMonths.size(); ++i) {
    if (kMonths[i] == name) return static_cast<int>(i);
  }
  return std::nullopt;
}

bool readClock(std::string_view text, std::tm& out) {
  if (text.size() != 8 || text[2] != ':' || text[5] != ':') return false;
  auto h = wholeNumber(text.substr(0, 2));
  auto m = wholeNumber(text.substr(3, 2));
  auto s = wholeNumber(text.substr(6, 2));
  // Each field is exactly two digits, and seconds may reach 60 to admit a leap second.
  if (!h || !m || !s || *h > 23 || *m > 59 || *s > 60) return false;
  out.tm_hour = static_cast<int>(*h);
  out.tm_min = static_cast<int>(*m);
  out.tm_sec = static_cast<int>(*s);
  return true;
}

// The three date forms a recipient must accept: "Sun, 06 Nov 1994 08:49:37 GMT",
// "Sunday, 06-Nov-94 08:49:37 GMT" and "Sun Nov  6 08:49:37 1994".
std::optional<std::chrono::system_clock::time_point> parseHttpDate(std::string_view text) {
  std::vector<std::string_view> words;
  size_t i = 0;
  // Spaces, commas and hyphens all separate words, but colons do not, so the clock stays one word.
  // "Sun, 06 Nov 1994 08:49:37 GMT" and "Sunday, 06-Nov-94 08:49:37 GMT" both give six words, and
  // "Sun Nov  6 08:49:37 1994" gives five.
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == ',' || text[i] == '-')) ++i;
    const size_t start = i;
    while (i < text.size() && text[i] != ' ' && text[i] != ',' && text[i] != '-') ++i;
    if (i > start) words.push_back(text.substr(start, i - start));
  }
  std::tm tm{};
  std::optional<long long> day;
  std::optional<long long> year;
  std::optional<int> month;
  bool clock = false;
  if (words.size() == 6 && words[5] == "GMT") {
    day = wholeNumber(words[1]);
    month = monthIndex(words[2]);
    year = wholeNumber(words[3]);
    // Two-digit years of the obsolete form: the nearest century that is not far in the future.
    if (year && words[3].size() == 2) *year += *year < 70 ? 2000 : 1900;
    clock = readClock(words[4], tm);
  } else if (words.size() == 5) {
    month = monthIndex(words[1]);
    day = wholeNumber(words[2]);
    clock = readClock(words[3], tm);
    year = wholeNumber(words[4]);
  }
  if (!day || !month || !year || !clock || *day < 1 || *day > 31 || *year < 1900 || *year > 9999) return std::nullopt;
  tm.tm_mday = static_cast<int>(*day);
  tm.tm_mon = *month;
  tm.tm_year = static_cast<int>(*year - 1900);
  // timegm reads the fields as UTC, which matches the GMT these dates are written in; -1 is its
  // failure value.
  const time_t seconds = timegm(&tm);
  if (seconds == static_cast<time_t>(-1)) return std::nullopt;
  return std::chrono::system_clock::from_time_t(seconds);
}

std::optional<std::string_view> header(const HeaderList& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (key == name) return std::string_view(value);
  }
  return std::nullopt;
}

// One member of a structured list: its item and its parameters, e.g. "default";r=0;t=12 or 100;w=60.
struct Member {
  std::string_view item;
  std::vector<std::pair<std::string_view, std::string_view>> parameters;

  std::optional<std::string_view> parameter(std::string_view key) const {
    for (const auto& [k, v] : parameters) {
      if (k == key) return v;
    }
    return std::nullopt;
  }
};

std::vector<Member> structuredList(std::string_view text) {
  std::vector<Member> members;
  size_t start = 0;
  // The `<=` lets a final empty part through, so empty text or a trailing comma adds an empty
  // member. Readers skip such a member because nothing in it parses as a number.
  while (start <= text.size()) {
    size_t end = text.find(',', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view part = text.substr(start, end - start);
    Member member;
    size_t cut = part.find(';');
    member.item = trimmed(part.substr(0, cut));
    while (cut != std::string_view::npos) {
      const size_t next = part.find(';', cut + 1);
      const std::string_view parameter =
          trimmed(part.substr(cut + 1, next == std::string_view::npos ? next : next - cut - 1));
      const size_t eq = parameter.find('=');
      // A parameter without "=" is dropped, so "100;w=60" gives item "100" and the single
      // parameter w = 60.
      if (eq != std::string_view::npos)
        member.parameters.emplace_back(trimmed(parameter.substr(0, eq)), trimmed(parameter.substr(eq + 1)));
      cut = next;
    }
    members.push_back(member);
    start = end + 1;
  }
  return members;
}

constexpr std::string_view kPushback = "grpc-retry-pushback-ms";

}  // namespace

std::optional<nanoseconds> parseRetryAfter(std::string_view value, std::chrono::system_clock::time_point now) {
  value = trimmed(value);
  if (auto seconds = wholeNumber(value)) return capped(static_cast<long double>(*seconds));
  if (auto date = parseHttpDate(value)) {
    // A date is read against our clock, so its wait is whole milliseconds rather than a false precision.
    return std::chrono::ceil<std::chrono::milliseconds>(
        capped(std::chrono::duration<long double>(*date - now).count()));
  }
  return std::nullopt;
}

RetryHint readRetryHint(const HeaderList& headers, std::chrono::system_clock::time_point now) {
  RetryHint hint;
  std::optional<nanoseconds> resetWait;
  if (auto field = header(headers, "ratelimit")) {
    for (const Member& member : structuredList(*field)) {
      // Only the first member with a readable "t" sets the wait, while a readable "r" of 0 on any
      // member marks the quota spent. An unreadable "r" compares unequal to 0.
      if (auto t = member.parameter("t"); t && !resetWait) {
        if (auto seconds = wholeNumber(*t)) resetWait = capped(static_cast<long double>(*seconds));
      }
      if (auto r = member.parameter("r"); r && wholeNumber(*r) == 0) hint.exhausted = true;
    }
  }
  if (!resetWait) {
    if (auto field = header(headers, "ratelimit-reset")) {
      if (auto seconds = wholeNumber(*field)) resetWait = capped(static_cast<long double>(*seconds));
    }
  }
  if (auto field = header(headers, "ratelimit-remaining"); field && wholeNumber(*field) == 0) hint.exhausted = true;
  if (!resetWait) {
    if (auto field = header(headers, "x-ratelimit-reset")) {
      if (auto value = wholeNumber(*field)) {
        // Above kResetIsUnixTime the value is a moment, so the wait is its distance from `now`. A
        // value 30 greater than the current Unix second gives 30 s, and a moment already past
        // gives a negative count that capped turns into 0.
        const long double seconds =
            *value > kResetIsUnixTime
                ? static_cast<long double>(*value) - std::chrono::duration<long double>(now.time_since_epoch()).count()
                : static_cast<long double>(*value);
        resetWait = capped(seconds);
      }
    }
  }
  // A readable Retry-After replaces whatever the reset fields gave; an unreadable one leaves it in
  // place.
  hint.wait = resetWait;
  if (auto field = header(headers, "retry-after")) {
    if (auto wait = parseRetryAfter(*field, now)) hint.wait = wait;
  }
  if (auto field = header(headers, "ratelimit-policy")) {
    for (const Member& member : structuredList(*field)) {
      // The quota is the "q" parameter, or in the older form the item itself; the window defaults to 1 s.
      std::optional<double> quota =
          member.parameter("q") ? positiveNumber(*member.parameter("q")) : positiveNumber(member.item);
      // A "w" that is present but not a positive number skips the member instead of falling back
      // to 1 s. With "100;w=60" and "10" the rates are 1.67 and 10 per second, and the smaller
      // one, 1.67, is kept.
      std::optional<double> window = member.parameter("w") ? positiveNumber(*member.parameter("w")) : 1.0;
      if (!quota || !window) continue;
      const double rate = *quota / *window;
      if (!hint.ratePerSecond || rate < *hint.ratePerSecond) hint.ratePerSecond = rate;
    }
  }
  return hint;
}

nanoseconds retryWait(int attempt, std::optional<nanoseconds> serviceWait) {
  // The ladder doubles from 2 s: attempt 1 waits 2 s and attempt 4 waits 16 s. A service wait of
  // 30 s outweighs either.
  return std::max<nanoseconds>(std::chrono::seconds(1LL << attempt), serviceWait.value_or(nanoseconds(0)));
}

std::optional<nanoseconds> parseRetryPushback(std::string_view value) {
  const auto ms = wholeNumber(value);
  if (!ms) return std::nullopt;
  const std::chrono::milliseconds most = kMaxServiceWait;
  // wholeNumber refuses a sign, so "-1" gives nothing; 300000 ms or more is held to five minutes.
  return *ms >= most.count() ? nanoseconds(most) : nanoseconds(std::chrono::milliseconds(*ms));
}

RetryHint readGrpcRetryHint(const HeaderList& metadata, std::chrono::system_clock::time_point now) {
  RetryHint hint = readRetryHint(metadata, now);
  if (auto field = header(metadata, kPushback)) {
    if (auto wait = parseRetryPushback(*field)) {
      hint.wait = wait;
    } else {
      // The wait read from the other fields stays; only the retry is refused.
      hint.retryRefused = true;
    }
  }
  return hint;
}

}  // namespace tamlo::pace
