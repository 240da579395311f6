// Drive tests of sv: network drives, write protection, volume labels.
#pragma once

#include <cstddef>

namespace sv {

// 1 network drive, 0 local drive, else the negated error (no such drive).
int driveIsRemote(int drive);
// 1 not writable (the drive's ro flag, or a file system mounted read-only), 0 writable.
int driveWriteProtected(int drive);
// 0 with the label (empty when none, at most length - 2 characters), 2 no drive.
int volumeLabel(int drive, char* buffer, size_t length);

}  // namespace sv
