// The special detectors for viruses no fixed signature finds: WinVir behind
// a Windows program's segment table, Irish_3 and Whale by the shape of their
// entry code, the PS-MPC generator's decryption loop, and the mutation
// engines the decryptor walkers recognise (the DAME detector).  Each is a
// function of the per-file facts (FileInput) and returns what it found;
// nothing here prints, counts or marks the file.  The detector chain
// (scan/scanning/detector_chain.h) runs them in order and the scan reports
// their hits.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/bytes.h"
#include "scan/signatures/file_input.h"

namespace scan {

// One name to report.  Example: {kMsgWhale, nullptr} for Whale (a name the
// message file may change), {0, "PS-MPC"} for a plain text.
struct DetectorHit {
  int message = 0;             // the message holding the name, or 0
  const char* name = nullptr;  // the name itself when message is 0
};
// The name as reported: the message's text, or the plain name.
const char* detector_hit_name(const DetectorHit& hit);

// What one detector (or the chain) found.  Two at most: the DAME detector
// can name a COM-side and an EXE-side walker for one file.
struct DetectorHits {
  static constexpr int kMost = 2;
  DetectorHit hit[kMost];
  int count = 0;

  void add(const DetectorHit& found) {
    if (count < kMost) hit[count++] = found;
  }
  bool empty() const { return count == 0; }
  // `name` alone when found, else nothing.
  static DetectorHits one_if(bool found, const DetectorHit& name) {
    DetectorHits hits;
    if (found) hits.add(name);
    return hits;
  }
};

DetectorHits detect_winvir(const FileInput& input);
DetectorHits detect_irish3(const FileInput& input);
DetectorHits detect_whale(const FileInput& input);
DetectorHits detect_ps_mpc(const FileInput& input);
DetectorHits detect_dame(const FileInput& input);

// The EXE-side walkers over `length` bytes of code, each on its own copy:
// the index of the first that recognises it (kExeWalkers), kWalkNotRecognised,
// or kWalkNoMemory.
int16_t run_exe_walkers(const uint8_t* code, size_t length);
// The COM-side walkers over a file's head (`length` bytes, at most 65535)
// with the whole file behind it: the index of the first that recognises
// the file (kComWalkers), kWalkNotRecognised (also for a file of more than
// kMaxComWalkFile bytes, which no walker sees), or kWalkNoMemory.  The
// whole-file image a walker reads is released before it returns.
inline constexpr uint64_t kMaxComWalkFile = 65534;  // the largest COM program
int16_t run_com_walkers(const uint8_t* head, size_t length, const host::ByteSource& file);

}  // namespace scan
