// The special detectors the scan runs over a file after its searches, while
// no virus has been found in it, and the detectors of the jump-entry
// viruses that encrypt themselves with a changing key (Casper, V2P2,
// V2P6).  All are functions of the per-file facts (FileInput): they print,
// count and mark nothing; the scan reports the hits the chain returns.
#pragma once

#include <cstddef>
#include <iterator>

#include "scan/signatures/detectors.h"
#include "scan/signatures/file_input.h"

namespace scan {

// Casper looks only at files whose time stamp has a seconds field (two-
// second units) of 30 or more: 60 seconds or more, which a host file's
// stamp never has but a FAT directory entry read in place can hold.
DetectorHits detect_casper(const FileInput& input);
DetectorHits detect_v2p2(const FileInput& input);
DetectorHits detect_v2p6(const FileInput& input);

// The chain, in the order it runs.
struct ChainDetector {
  int order;
  const char* name;
  DetectorHits (*detect)(const FileInput& input);
};
inline constexpr ChainDetector kDetectorChain[] = {
    {0, "WinVir", detect_winvir}, {1, "Casper", detect_casper}, {2, "Irish_3", detect_irish3},
    {3, "V2P2", detect_v2p2},     {4, "V2P6", detect_v2p6},     {5, "Whale", detect_whale},
    {6, "PS-MPC", detect_ps_mpc}, {7, "DAME", detect_dame},
};
constexpr bool chain_in_order() {
  for (size_t i = 0; i < std::size(kDetectorChain); ++i) {
    if (kDetectorChain[i].order != static_cast<int>(i)) return false;
  }
  return true;
}
static_assert(chain_in_order(), "kDetectorChain rows must follow their order numbers");

// Whether the scan drops a name it would report (its virus list entry is
// suppressed); such a hit does not mark the file infected.
using SuppressedName = bool (*)(const char* name);

// Runs the detectors in order, each only while the file is not marked
// infected: `infected` is the mark when the chain starts, and every hit it
// returns marks the file.  Returns the hits to report, in order (two at
// most: the DAME detector's COM side and EXE side).  Hits `suppressed`
// names are left out and do not stop the chain.
DetectorHits run_detector_chain(const FileInput& input, bool infected,
                                SuppressedName suppressed = nullptr);

}  // namespace scan
