/*
 * Registers the mcp command's target, model and quiet flags on a flag set, binding each to the
 * caller's settings or flag.
 */
#include "cmd_mcp/mcp_flags.h"

#include "config/model_tier.h"

namespace tamlo::mcp {

void defineMcpFlags(cli::FlagSet& fs, ServiceSettings& settings, bool& quiet) {
  fs.stringVar(&settings.target, "target", "", "Target: control, edge, appliance, or addr:port");
  fs.stringVar(&settings.model, "model", "", "Model: turbo, pro, ultra");
  fs.boolVar(&quiet, "quiet", false, "Suppress the start-up line on stderr");
  // Limits --model to the known tiers.
  fs.setChoices("model", config::kModelTiers);
  fs.setHint("target", cli::ValueHint::Target);
}

}  // namespace tamlo::mcp
