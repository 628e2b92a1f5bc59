#pragma once

#include <string>

namespace tamlo::answers {

// The full help of `answers` (no final line feed).
const std::string& answersHelp();

}  // namespace tamlo::answers
