// Image bytes for a FAT volume: memory, or an open host descriptor.
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/bytes.h"
#include "host/fat_volume.h"

namespace host::fat {
namespace {

int readMemory(const ImageIo& io, uint64_t offset, uint8_t* out, size_t length) {
  if (!contains(io.size, offset, length)) return kErrReadFault;
  std::memcpy(out, static_cast<const uint8_t*>(io.context) + offset, length);
  return kOk;
}

int writeMemory(const ImageIo& io, uint64_t offset, const uint8_t* data, size_t length) {
  if (!contains(io.size, offset, length)) return kErrWriteFault;
  std::memcpy(static_cast<uint8_t*>(io.context) + offset, data, length);
  return kOk;
}

int descriptorOf(const ImageIo& io) {
  return static_cast<int>(reinterpret_cast<intptr_t>(io.context));
}

// Reads in a loop because pread may return fewer bytes than asked; each pass resumes where the
// last stopped, an interrupted call is retried, and end of file before io.size is reached (n == 0)
// counts as a read fault.
int readDescriptor(const ImageIo& io, uint64_t offset, uint8_t* out, size_t length) {
  if (!contains(io.size, offset, length)) return kErrReadFault;
  while (length > 0) {
    ssize_t n = pread(descriptorOf(io), out, length, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return kErrReadFault;
    out += n;
    offset += static_cast<uint64_t>(n);
    length -= static_cast<size_t>(n);
  }
  return kOk;
}

// Mirrors readDescriptor: short writes are continued, EINTR is retried, and a zero-byte write ends
// with kErrWriteFault.
int writeDescriptor(const ImageIo& io, uint64_t offset, const uint8_t* data, size_t length) {
  if (!contains(io.size, offset, length)) return kErrWriteFault;
  while (length > 0) {
    ssize_t n = pwrite(descriptorOf(io), data, length, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return kErrWriteFault;
    data += n;
    offset += static_cast<uint64_t>(n);
    length -= static_cast<size_t>(n);
  }
  return kOk;
}

// fdatasync flushes the descriptor's written data to the device; any failure becomes
// kErrWriteFault.
int syncDescriptor(const ImageIo& io) {
  return fdatasync(descriptorOf(io)) == 0 ? kOk : kErrWriteFault;
}

}  // namespace

// Builds on the read-only form and only adds write; a memory image sets no sync.
ImageIo memoryImage(uint8_t* bytes, size_t size, bool writable) {
  ImageIo io = memoryImage(static_cast<const uint8_t*>(bytes), size);
  if (writable) io.write = writeMemory;
  return io;
}

ImageIo memoryImage(const uint8_t* bytes, size_t size) {
  ImageIo io;
  // Written through only when write is set, which only the writable form does.
  io.context = const_cast<uint8_t*>(bytes);
  io.size = size;
  io.read = readMemory;
  return io;
}

// The image size is the caller's, so every bound check uses it rather than the file's real length;
// only the writable form gets write and sync.
ImageIo descriptorImage(int fd, uint64_t size, bool writable) {
  ImageIo io;
  // The descriptor is carried in the context pointer and recovered by descriptorOf.
  io.context = reinterpret_cast<void*>(static_cast<intptr_t>(fd));
  io.size = size;
  io.read = readDescriptor;
  if (writable) {
    io.write = writeDescriptor;
    io.sync = syncDescriptor;
  }
  return io;
}

}  // namespace host::fat
