// The detector chain: the special detectors in order while the file is not
// marked infected.
#include "scan/scanning/detector_chain.h"

namespace scan {

DetectorHits run_detector_chain(const FileInput& input, bool infected, SuppressedName suppressed) {
  DetectorHits reported;
  for (const ChainDetector& detector : kDetectorChain) {
    if (infected) break;
    const DetectorHits found = detector.detect(input);
    for (int i = 0; i < found.count; ++i) {
      if (suppressed != nullptr && suppressed(detector_hit_name(found.hit[i]))) continue;
      reported.add(found.hit[i]);
      infected = true;
    }
  }
  return reported;
}

}  // namespace scan
