// The command-line program as the shared library runs it: not part of the library's
// interface, only the program's way in.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

int kestrax_program_main(int argc, char** argv);

#ifdef __cplusplus
}
#endif
