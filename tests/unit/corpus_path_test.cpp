#include "corpus/corpus_path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tamlo::corpus {
namespace {

TEST(CorpusPath, ValidIdsAsTypedOthersCannotLeaveTheirSegment) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"handbook_v2-2026", "/v1/wield/handbook_v2-2026/query"},
      {"", "/v1/wield//query"},
      {"Mixed.Case~ok", "/v1/wield/Mixed.Case~ok/query"},
      {"a/b", "/v1/wield/a%2Fb/query"},
      {"..", "/v1/wield/%2E%2E/query"},
      {".", "/v1/wield/%2E/query"},
      {"a..b", "/v1/wield/a..b/query"},
      {"x?y#z", "/v1/wield/x%3Fy%23z/query"},
      {"50%", "/v1/wield/50%25/query"},
      {"two words", "/v1/wield/two%20words/query"},
      {"line\nbreak\x01", "/v1/wield/line%0Abreak%01/query"},
      {"\\..\\", "/v1/wield/%5C..%5C/query"},
      {"café", "/v1/wield/caf%C3%A9/query"},
  };
  for (const auto& [id, want] : cases) EXPECT_EQ(corpusPath(id, "/query"), want) << id;
}

}  // namespace
}  // namespace tamlo::corpus
