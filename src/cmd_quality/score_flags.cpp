#include "cmd_quality/score_flags.h"

#include "config/model_tier.h"

namespace tamlo::quality {

ScoreFlags defineScoreFlags(cli::FlagSet& fs) {
  ScoreFlags f{};
  f.file = fs.stringFlag("file", "", "Path to a TSV/CSV (or .json/.jsonl) file of query/passage/relevance rows");
  f.k = fs.intFlag("k", 0, "nDCG cutoff, per query (0 = score each query's whole ranking)");
  f.model = fs.stringFlag("model", "", "Model: turbo, pro, ultra");
  f.minNDCG = fs.floatFlag("min-ndcg", -1, "CI gate: exit 1 if mean nDCG@k falls below this value");
  f.target = fs.stringFlag("target", "", "Target: control, edge, appliance, or addr:port");
  f.quiet = fs.boolFlag("quiet", false, "Suppress the table; print one JSON line only");
  fs.setHint("file", cli::ValueHint::File);
  fs.setChoices("model", config::kModelTiers);
  fs.setHint("target", cli::ValueHint::Target);
  return f;
}

}  // namespace tamlo::quality
