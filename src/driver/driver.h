// The whole program: one run from the argument vector to the exit code.
#pragma once

#include <string>
#include <vector>

#include "io/host.h"

namespace kestrax {

int run(const std::vector<std::string>& arguments, Host& host);

}  // namespace kestrax
