/*
 * Checks the auth ceremony's framed certificate summary and its failure line against exact bytes.
 * styled spells the green and reset escapes as "<" and ">" so the expected frame reads as drawn.
 * Widths are measured in code points, and an overlong value must widen its own line instead of
 * being cut.
 */
#include "cmd_auth/ceremony.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "text/pad.h"

namespace tamlo::auth {
namespace {

// "<" and ">" stand for the green and reset escapes, so the expected frame can be read as drawn.
std::string styled(std::string text) {
  // Neither escape contains "<" or ">", so the two replacement passes cannot disturb each other.
  text = std::regex_replace(text, std::regex("<"), "\033[32m");
  return std::regex_replace(text, std::regex(">"), "\033[0m");
}

TEST(FramedSummary, ExactLayout) {
  const std::string expected = styled(
      "\n"
      "  <┌─────────────────────────────────────────────┐>\n"
      "  <│>                                             <│>\n"
      "  <│>  Certificate issued.                        <│>\n"
      "  <│>                                             <│>\n"
      "  <│>  identity:  3f2b9c1e                        <│>\n"
      "  <│>  serial:    5f3a9c21                        <│>\n"
      "  <│>  algorithm: Ed25519                         <│>\n"
      "  <│>  expires:   October 14, 2026 (89 days)      <│>\n"
      "  <│>  stored:    ~/.tamlo/                       <│>\n"
      "  <│>                                             <│>\n"
      "  <│>  Your connection is now zero trust.         <│>\n"
      "  <│>  No API key. No shared secret.              <│>\n"
      "  <│>  Cryptographic identity on every request.   <│>\n"
      "  <│>                                             <│>\n"
      "  <└─────────────────────────────────────────────┘>\n"
      "\n"
      "  Try it:  <tamlo-cli embed --text \"hello world\">\n"
      "\n");
  EXPECT_EQ(framedSummary({"3f2b9c1e", "5f3a9c21", "October 14, 2026 (89 days)"}), expected);
}

TEST(FramedSummary, EveryLineIsTheSameWidthUnlessAValueOverflows) {
  // Removing every escape sequence leaves only the visible characters for measuring.
  const std::string plain = std::regex_replace(framedSummary({"é-名前", "", "x"}), std::regex("\033\\[[0-9]+m"), "");
  std::istringstream lines(plain);
  std::string line;
  int framedLines = 0;
  while (std::getline(lines, line)) {
    if (line.find("│") == std::string::npos && line.find("┌") == std::string::npos &&
        line.find("└") == std::string::npos) {
      continue;
    }
    ++framedLines;
    // Each framed line is 2 indent columns, 2 border characters and 45 interior columns, 49 in
    // all; é and 名前 take several bytes each, so a byte count would not match.
    EXPECT_EQ(codePointCount(line), 2u + 1 + 45 + 1) << line;  // padded by characters, not bytes
  }
  // The 15 framed lines are the top border, 13 inner lines and the bottom border.
  EXPECT_EQ(framedLines, 15);

  const std::string longValue(40, 'x');
  const std::string wide = framedSummary({longValue, "s", "e"});
  // A 40-character value overflows the 45-column interior, and the border follows the value
  // directly with no padding and no cut.
  EXPECT_NE(wide.find("  identity:  " + longValue + "\033[32m│"), std::string::npos);
}

TEST(CeremonyFail, CrossAndRedErrorLine) {
  std::ostringstream err;
  ceremonyFail(err, "", "provide --api-key or set TAMLO_API_KEY");
  // The line starts by returning to column 0 and clearing it; an empty label is drawn as "..."
  // padded to the cross.
  EXPECT_EQ(err.str(), "\r\033[K  ..." + std::string(39, ' ') + "\033[31m✗\033[0m\n" +
                           "  \033[31mprovide --api-key or set TAMLO_API_KEY\033[0m\n");
}

}  // namespace
}  // namespace tamlo::auth
