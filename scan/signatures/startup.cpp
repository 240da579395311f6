// Start-up of the virus list as program control calls it: the routines of
// virus_list.h and ext_file.h, with their failures ending the program.
#include "scan/signatures/startup.h"

#include <string>

#include "scan/control/output.h"
#include "scan/control/state.h"
#include "scan/signatures/builtin.h"

namespace scan {

// Points at g_table's entries once load_virus_list or prepare_virus_list has run, and stays null
// before that; entries end at the one whose pat is null.
virus_sig* virus_list = nullptr;

namespace {

// Holds the compiled /EXT file for the whole run, since external entries point straight into its
// bytes.
ExtBuffer g_ext;
// Owns the pool and the entries that virus_list points at.
VirusTable g_table;

}  // namespace

int read_ext_file(std::FILE* stream, const char* file_name) {
  ExtFailure failure;
  const int count = read_ext_file(stream, g_ext, failure);
  // Out-of-memory is handled before the general check, because kOutOfMemory is negative and would
  // otherwise fall through to the failure report.
  if (count == kOutOfMemory) out_of_memory();
  if (count >= 0) return count;
  const std::string text = format_ext_failure(failure, file_name);
  // A line that is too long goes through fatal; every other failure is printed and ends with
  // status 2.
  if (failure.error == ExtError::kLineTooLong) fatal("%s", text.c_str());
  print("%s", text.c_str());
  terminate(2);
}

virus_sig* load_virus_list(int extra) {
  // Without an /EXT file, extra stays 0, so the null external bytes are never read.
  const int rc = build_virus_list(builtin_data(), g_ext.bytes.get(), g_ext.size, extra, g_table);
  if (rc == kNoViruses) fatal("I have no viruses to search for.\n");
  if (rc == kOutOfMemory) out_of_memory();
  // Any other nonzero code is one of the internal error codes of virus_list.h.
  if (rc != 0) internal_error(rc);
  virus_list = g_table.entries.get();
  return virus_list;
}

PrepareResult prepare_virus_list(const PrepareOptions& options) {
  PrepareResult result = prepare_virus_list(g_table, options);
  virus_list = g_table.entries.get();
  return result;
}

void build_index_or_end(virus_sig* list, uint32_t select_mask, int shift,
                        const uint32_t* class_values, int class_count) {
  const int rc = build_sig_index(list, select_mask, shift, class_values, class_count);
  if (rc == kOutOfMemory) out_of_memory();
  if (rc != 0) internal_error(rc);
}

uint32_t prepare_signatures() {
  Options& o = options();
  int extra = 0;
  if (o.extFile != nullptr) {
    extra = read_ext_file(o.extFile, o.extFileName.c_str());
    // The stream is closed and the option cleared right after compiling, so later code finds no
    // open /EXT file.
    std::fclose(o.extFile);
    o.extFile = nullptr;
  }
  // Loading must come first: the prepare step only filters and completes what g_table already
  // holds.
  load_virus_list(extra);
  PrepareResult result = prepare_virus_list(PrepareOptions{o.extraClass, o.compressedEntries});
  // This only switches /A on, never off.
  if (result.all_files) o.allFiles = true;
  return result.object_class_mask;
}

}  // namespace scan
