// Running the real binary on a pseudo-terminal, as a person at a terminal would.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace kestrax::test {

struct PtyRun {
  pid_t pid = -1;
  int master = -1;
  std::string out;  // what the terminal got
};

// Starts kestrax in the directory with the pseudo-terminal as its controlling terminal and
// standard input, output and error. Keys given are typed before the program starts, on a
// terminal already in key-at-a-time mode, so that they wait for the program's first poll.
// With a log file, standard output goes there instead (the terminal still gets the rest).
PtyRun start_on_pty(const std::string& directory, std::vector<std::string> arguments,
                    const char* keys = nullptr, const std::string& log_file = {});

// Whether the terminal is in line-at-a-time mode.
bool canonical(int master);
// Waits until the program has switched the terminal to key-at-a-time input.
bool wait_for_raw_mode(int master);
// Reads what the terminal gets until the program is gone; its exit code (128 plus the
// signal's number after a signal).
int finish(PtyRun& r);
// Reads what the terminal gets until it holds the text (or the program ends); whether it
// does.
bool read_until(PtyRun& r, const std::string& text);

// The text as the terminal passes it on, with a CR put before every LF.
std::string as_on_terminal(const std::string& text);
// The last line that the terminal shows after this output: CR goes back to its start,
// and later characters overwrite earlier ones.
std::string last_screen_line(const std::string& output);

}  // namespace kestrax::test
