/*
 * Fills an EmbedRequest straight from the `embed` command line: each flag is bound to its field
 * with its default and help text, then --model and --input-type are limited to listed values and
 * four flags get a completion hint. Nothing is validated here beyond those choices.
 */
#include "cmd_embed/embed_request.h"

#include "config/model_tier.h"

namespace tamlo::embed {

void defineEmbedFlags(cli::FlagSet& fs, EmbedRequest& r) {
  fs.stringVar(&r.text, "text", "", "Text to embed");
  fs.stringVar(&r.json, "json", "", "Raw JSON payload (same as curl)");
  fs.stringVar(&r.file, "file", "", "File to embed");
  fs.stringVar(&r.dir, "dir", "", "Directory to embed (JSONL output)");
  fs.stringVar(&r.model, "model", "", "Model: turbo, pro, ultra");
  fs.stringVar(&r.output, "output", "", "Output file for folder mode");
  fs.stringVar(&r.target, "target", "", "Target: control, edge, appliance, or addr:port");
  fs.boolVar(&r.timing, "timing", false, "Print timing breakdown");
  fs.boolVar(&r.quiet, "quiet", false, "Suppress status line, output JSON only");
  fs.boolVar(&r.resume, "resume", false, "Resume interrupted folder embed");
  fs.intVar(&r.dim, "dim", 0, "MRL truncation dimension (0 = native)");
  fs.stringVar(&r.inputType, "input-type", "", "Input type: query or document");
  // The flag's default cap is 50,000,000 tokens, not the struct's 0; 0 here means no cap.
  fs.intVar(&r.maxTokens, "max-tokens", 50000000,
            "Folder mode: stop after ~N tokens consumed (safety cap; 0 = unlimited)");
  fs.stringVar(&r.shard, "shard", "",
               "Folder mode: embed one slice I/N of the files (e.g. 0/2, or auto: the scheduler's task)");
  // Kept as a string so "auto" can pass through; the range 1-64 is checked by the command.
  fs.stringVar(&r.jobs, "jobs", "1", "Folder mode: files in flight at once (1-64, or auto)");
  fs.boolVar(&r.retryThrottled, "retry-throttled", false,
             "Folder mode: retry a file refused with RESOURCE_EXHAUSTED or UNAVAILABLE (5 attempts)");
  // Model choices come from the shared tier list, so a new tier appears here without editing this
  // file.
  fs.setChoices("model", config::kModelTiers);
  fs.setChoices("input-type", kInputTypes);
  fs.setHint("target", cli::ValueHint::Target);
  fs.setHint("file", cli::ValueHint::File);
  fs.setHint("output", cli::ValueHint::File);
  fs.setHint("dir", cli::ValueHint::Directory);
}

}  // namespace tamlo::embed
