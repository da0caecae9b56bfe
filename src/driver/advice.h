// Lines on standard error for a person whose command line does not do what it seems to:
// arguments that name a file but are read as something else, and arguments the run
// ignores.
#pragma once

#include <string>
#include <vector>

namespace kestrax {

class Host;

void advise_on_arguments(Host& host, const std::vector<std::string>& arguments);

}  // namespace kestrax
