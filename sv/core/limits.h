// Every buffer size and limit of sv in one place, with the reason beside it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sv {

inline constexpr size_t kPathField = 512;          // FileRecord path; travels on the wire
inline constexpr size_t kPathBuffer = 513;         // path buffers: 512 characters + terminator
inline constexpr size_t kTextBufferSize = 512;     // job scratch text (messages, skeleton, trailer)
inline constexpr size_t kLineSize = 512;           // one formatted output line
inline constexpr size_t kMaxMessageText = 511;     // longest message text
inline constexpr size_t kMaxObjects = 40;          // objects on the command line
inline constexpr size_t kMaxReadOnlyMounts = 32;   // read-only mounts remembered per object
inline constexpr size_t kMaxOptionFileWords = 30;  // words taken from /LOAD files per run
inline constexpr size_t kOptionTextField = 32;     // unknown option text shown in 9005
inline constexpr uint16_t kDefaultWorkBuffer = 16384;  // work buffer incl. 8 header bytes
inline constexpr size_t kWindowHeader = 8;             // windowOffset and entryOffset words
inline constexpr size_t kGuardBytes = 16;              // zero bytes after loaded window data
inline constexpr uint32_t kDefaultPageLength = 23;     // lines per page with /PAUSE
inline constexpr size_t kWorkerStack = 32000;          // worker thread stack
inline constexpr size_t kMaxMessageArgs = 8;           // arguments of one message request
inline constexpr uint32_t kMarkerLength = 12;          // ">>>Vlt?sv<<<"
inline constexpr size_t kValidationRecord = 74;        // validation record between the markers
inline constexpr int kValidationCopy = 32;             // head and tail bytes kept for validation
inline constexpr uint16_t kBucketCount = 1200;         // hash buckets of each signature set
inline constexpr uint32_t kEmulationBudget = 100000;   // instructions one emulation may run
inline constexpr uint32_t kEmulationFurtherLimit = 100;  // writing loop iterations per emulation

}  // namespace sv
