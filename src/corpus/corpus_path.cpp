#include "corpus/corpus_path.h"

#include "text/percent_escape.h"

namespace tamlo::corpus {

std::string corpusSegment(std::string_view corpus) {
  // URL normalisation removes dot segments before the request leaves, so they are escaped whole.
  if (corpus == "." || corpus == "..") return percentEscape(corpus, "");
  return percentEscape(corpus, "-_.~$&+:=@");
}

std::string corpusPath(std::string_view corpus, std::string_view tail) {
  return "/v1/wield/" + corpusSegment(corpus) + std::string(tail);
}

}  // namespace tamlo::corpus
