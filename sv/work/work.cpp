// The scan: stubs until filled in.
#include "work/work.h"

namespace sv {

void scanRun(ScanJob&) {}
int walkFiles(const char*, uint32_t, VisitRoutine, ScanJob&) { return 0; }
// Returning 0 means continue, so a walk that visits files with this routine never stops on its
// account.
int scanFile(FileRecord&, ScanJob&) { return 0; }
uint16_t identifyVirus(ScanJob&, FileRecord&) { return 0; }
int moveInfected(ScanJob&, const char*, const char*) { return 1; }
int restoreStamps(ScanJob&, const FileRecord&) { return 1; }
// Returns 0, one of the two results the header allows (0 or -4).
int readExcludeFile(ScanJob&) { return 0; }
void scanDriveAreas(ScanJob&, int) {}

}  // namespace sv
