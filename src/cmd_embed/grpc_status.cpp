/*
 * Builds the coloured status text that gRPC embedding writes to standard error. There are two
 * blocks: a two-line success block with the timings, dimension, tokens and auth marker, and a
 * two-line BLOCKED block for a failed call. Both begin with a bold heading holding the model name
 * and the bar. The success bar is green; in the error block each line starts with the line-replace
 * sequence and the detail is red.
 */
#include "cmd_embed/grpc_status.h"

#include "text/style.h"

namespace tamlo::embed {
namespace {

constexpr std::string_view kBar = "━━━━━━━━━━━━━━━━━━━━━";  // 21 cells

}  // namespace

// Only modes 1 and 2 are recognised; any other value falls to the red failure marker. The key
// marker alone carries no colour.
std::string authMarker(int authMode) {
  switch (authMode) {
    case 1: return std::string(style::kGreen) + "mTLS ✓" + style::kReset;
    case 2: return "key ✓";
    default: return std::string(style::kRed) + "auth ✗" + style::kReset;
  }
}

std::string statusSingle(std::string_view model, const CallTiming& timing, int64_t dim, int64_t tokens, int authMode) {
  std::string s = style::kBold;
  s += "⚡ tamlo embed ";
  s += model;
  s += ' ';
  s += style::kGreen;
  s += kBar;
  s += style::kReset;
  s += ' ' + std::to_string(timing.totalMs) + style::kReset + "ms\n";
  s += "  tls=" + std::to_string(timing.tlsMs) + "ms  grpc=" + std::to_string(timing.grpcMs) +
       "ms  engine=" + std::to_string(timing.engineMs) + "ms  │  " + style::kDim + std::to_string(dim) + style::kReset +
       "d  │  " + std::to_string(tokens) + " tok  │  " + authMarker(authMode) + "\n";
  return s;
}

std::string statusError(std::string_view model, int code, std::string_view message, int64_t retryDelaySeconds) {
  std::string detail = "  " + std::to_string(code) + " ";
  detail += message;
  // A delay of 0 or below adds no hint; for example, 30 appends "  │  retry in 30s" to the detail
  // line.
  if (retryDelaySeconds >= 1) detail += "  │  retry in " + std::to_string(retryDelaySeconds) + "s";

  std::string s = style::kReplaceLine;
  s += style::kBold;
  s += "⚡ tamlo embed ";
  s += model;
  s += ' ';
  s += kBar;
  s += ' ';
  s += style::kRed;
  s += "BLOCKED";
  s += style::kReset;
  s += '\n';
  s += style::kReplaceLine;
  s += style::kRed;
  s += detail;
  s += style::kReset;
  s += '\n';
  return s;
}

}  // namespace tamlo::embed
