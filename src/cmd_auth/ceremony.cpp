/*
 * Draws the auth ceremony on standard error. Step lines are padded to one column and later
 * rewritten in place through style::kReplaceLine. The closing box is built with line-drawing
 * characters into a single string that framedSummary returns for the caller to print.
 */
#include "cmd_auth/ceremony.h"

#include <chrono>
#include <thread>

#include "cmd_auth/cert_files.h"
#include "text/pad.h"
#include "text/style.h"

namespace tamlo::auth {

namespace {

// Step labels pad to 42 columns after "...", so ticks and crosses line up. The frame holds 45
// columns inside; a 13-column label such as "  identity:  " plus a 32-column value fills exactly
// 45.
constexpr size_t kLabelWidth = 42;
constexpr size_t kFrameWidth = 45;
constexpr size_t kValueWidth = 32;
constexpr std::chrono::milliseconds kStepPause{200};

std::string stepText(std::string_view label) {
  std::string text(label);
  text += "...";
  return padRight(text, kLabelWidth);
}

// "─" is a multi-byte UTF-8 character, so it is appended as a string piece rather than filled as a
// single char.
std::string repeat(std::string_view piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

void edge(std::string& out, std::string_view left, std::string_view right) {
  out += "  ";
  out += style::kGreen;
  out += left;
  out += repeat("─", kFrameWidth);
  out += right;
  out += style::kReset;
  out += '\n';
}

void framed(std::string& out, std::string_view content) {
  out += "  ";
  out += style::kGreen;
  out += "│";
  out += style::kReset;
  out += padRight(content, kFrameWidth);
  out += style::kGreen;
  out += "│";
  out += style::kReset;
  out += '\n';
}

void field(std::string& out, std::string_view label, std::string_view value) {
  std::string content(label);
  content += padRight(value, kValueWidth);
  framed(out, content);
}

}  // namespace

void announceStep(std::ostream& err, std::string_view label) {
  err << "  " << stepText(label);
  err.flush();
}

void markStepDone(std::ostream& err, std::string_view label) {
  // The pause comes before the rewrite, so each announced step stays on screen for at least 200 ms
  // even when it finished at once.
  std::this_thread::sleep_for(kStepPause);
  err << style::kReplaceLine << "  " << stepText(label) << style::kGreen << "✓" << style::kReset << "\n";
  err.flush();
}

void ceremonyFail(std::ostream& err, std::string_view label, std::string_view error) {
  // No pause on failure: the cross replaces the step line at once, and the error follows on its
  // own line.
  err << style::kReplaceLine << "  " << stepText(label) << style::kRed << "✗" << style::kReset << "\n";
  err << "  " << style::kRed << error << style::kReset << "\n";
  err.flush();
}

std::string framedSummary(const SummaryFields& fields) {
  std::string out = "\n";
  edge(out, "┌", "┐");
  framed(out, "");
  framed(out, "  Certificate issued.");
  framed(out, "");
  field(out, "  identity:  ", fields.identity);
  field(out, "  serial:    ", fields.serial);
  field(out, "  algorithm: ", "Ed25519");
  field(out, "  expires:   ", fields.expires);
  field(out, "  stored:    ", kCertDirShown);
  framed(out, "");
  framed(out, "  Your connection is now zero trust.");
  framed(out, "  No API key. No shared secret.");
  framed(out, "  Cryptographic identity on every request.");
  framed(out, "");
  edge(out, "└", "┘");
  out += "\n  Try it:  ";
  out += style::kGreen;
  out += "tamlo-cli embed --text \"hello world\"";
  out += style::kReset;
  out += "\n\n";
  return out;
}

}  // namespace tamlo::auth
