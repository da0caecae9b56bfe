// Output files: safe paths below the current directory, echo, create-new, counters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kestrax {

struct Run;
class Services;

// The name buffer holds the stored name (to its zero byte or max_length bytes); on return
// it holds the path used, with "\" separators, when there is room for it.
bool create_output(Run& run, uint8_t* name, size_t max_length);
void set_numbered_extension(Run& run, const char extension[3]);
void create_numbered_output(Run& run);
bool create_plain_output(Run& run, const std::string& name);
void close_output(Run& run);
bool is_short_name(const uint8_t* path, size_t length);

// Extraction: real files.
Services& extract_services();

}  // namespace kestrax
