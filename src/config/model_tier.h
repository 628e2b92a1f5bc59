// The model tiers the service offers. Only `config set default.model` refuses another name; elsewhere the
// service judges the model, and the tiers are what the completions and manual pages offer.
#pragma once

#include <array>
#include <string_view>

namespace tamlo::config {

inline constexpr std::array<std::string_view, 3> kModelTiers = {"turbo", "pro", "ultra"};

inline bool isModelTier(std::string_view model) {
  for (std::string_view tier : kModelTiers) {
    if (tier == model) return true;
  }
  return false;
}

}  // namespace tamlo::config
