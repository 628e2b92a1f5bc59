// Errors are values: a helper returns its result or an error, and the command prints the message and
// ends with the status the error's kind stands for (core/exit_status.h). The text of an error is what a
// message prints with %v.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace tamlo {

// Whether the command was called wrongly (Usage) or something failed while it ran (Runtime): the kind
// alone picks the exit status.
enum class ErrorKind { Runtime, Usage };

struct Error {
  std::string message;
  ErrorKind kind = ErrorKind::Runtime;
};

inline Error makeError(std::string message) { return Error{std::move(message), ErrorKind::Runtime}; }
// An argument or flag value the command cannot work with, found after the flag parser accepted it.
inline Error usageError(std::string message) { return Error{std::move(message), ErrorKind::Usage}; }
// `error` passed up to a caller that says what it was doing: the text gains `prefix` ("read config: "),
// the kind, and with it the exit status, stays.
inline Error propagate(const Error& error, std::string_view prefix = {}) {
  return Error{std::string(prefix) + error.message, error.kind};
}

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}      // NOLINT: implicit by design
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const std::string& error() const { return std::get<1>(v_).message; }
  const Error& failure() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

// For operations that produce nothing but may fail.
class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(Error error) : failed_(true), error_(std::move(error)) {}  // NOLINT
  static Status success() { return Status(); }

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return error_.message; }
  const Error& failure() const { return error_; }

 private:
  bool failed_ = false;
  Error error_;
};

}  // namespace tamlo
