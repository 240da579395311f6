// The virus list as program control builds it at start-up: one list for
// the run, failures reported through program control's output and ending the program.
#pragma once

#include <cstdio>

#include "scan/signatures/ext_file.h"
#include "scan/signatures/matcher.h"
#include "scan/signatures/virus_list.h"

namespace scan {

// The run's list after load_virus_list; ended by an entry whose pat is null.
extern virus_sig* virus_list;

// Compiles the open /EXT file (file_name for the messages) and returns the
// number of signatures; an error prints its report and ends with status 2.
int read_ext_file(std::FILE* stream, const char* file_name);

// Builds the list from the built-in data and the `extra` compiled entries.
virus_sig* load_virus_list(int extra);

// Applies /X and /CE to the run's list; the object-class mask and the
// all-files switch come back.
PrepareResult prepare_virus_list(const PrepareOptions& options);

// build_sig_index whose failures end the program.
void build_index_or_end(virus_sig* list, uint32_t select_mask, int shift,
                        const uint32_t* class_values, int class_count);

// The run's list from the built-in data and the /EXT file the command line
// opened, prepared for /X and /CE; /A is switched on when an entry asks for
// every file.  Returns the object-class mask (the prepareSignatures seam).
uint32_t prepare_signatures();

}  // namespace scan
