// VIEW: each create-and-copy pair of a reader becomes one listing line instead of a file.
#pragma once

namespace kestrax {

class Services;

Services& view_services();

}  // namespace kestrax
