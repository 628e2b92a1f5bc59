#include "core/env.h"

#include <cstdlib>

namespace tamlo {

const char* nonEmptyEnv(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

}  // namespace tamlo
