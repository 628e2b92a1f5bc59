// The process environment as the program reads it.
#pragma once

namespace tamlo {

// The value of environment variable `name`, or nullptr when it is unset or empty: every setting the
// program takes from the environment treats an empty value as no value.
const char* nonEmptyEnv(const char* name);

}  // namespace tamlo
