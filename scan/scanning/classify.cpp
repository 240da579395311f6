// The kind mask of a file from its name, and the system files by name.
#include <cstring>
#include <strings.h>

#include "scan/scanning/scanning.h"

namespace scan {
namespace {

// Maps an upper-case three-letter extension to its kind mask. The match is case-insensitive, so
// "exe" and "EXE" give the same result.
struct ExtensionKind {
  const char* extension;  // three characters, upper case
  uint32_t mask;
};
constexpr ExtensionKind kExtensionKinds[] = {
    {"APP", 0x10}, {"BIN", 0x04},   {"COM", 0x81}, {"DLL", 0x1042}, {"EXE", 0x1042},
    {"PGM", 0x10}, {"PIF", 0x10},   {"PRG", 0x10}, {"SYS", 0x20},   {"SWP", 0x10},
    {"XTP", 0x10},
};

struct SystemName {
  const char* name;
  int index;
};
constexpr SystemName kSystemNames[] = {
    {"COMMAND.COM", kSystemCommandCom}, {"IO.SYS", kSystemIoSys},
    {"MSDOS.SYS", kSystemMsdosSys},     {"IBMBIO.COM", kSystemIbmbioCom},
    {"IBMDOS.COM", kSystemIbmdosCom},
};

// The comparison at 479 uses the length minus the terminator (11), so only a name that begins with
// these characters, in any letter case, gets the extra kind bit.
constexpr char kCommandCom[] = "COMMAND.COM";

// Overlays (.OV? and .OV) are other-program files.
bool startsWithOv(const char* text) {
  return strncasecmp(text, "OV", 2) == 0;
}

}  // namespace

uint32_t classify_file(const char* name) {
  size_t length = std::strlen(name);
  if (length < 4) return 0;
  // Catches a two-letter ".OV" extension. For example, "A.OV" has length 4, name[1] is '.', and
  // the last two characters are "OV".
  if (name[length - 3] == '.' && startsWithOv(name + length - 2)) return kKindOtherProgram;
  if (name[length - 4] != '.') return 0;
  const char* extension = name + length - 3;
  // Any three-letter extension starting with OV, such as ".OVL" or ".ovr", is treated as another
  // program's file, before the table is searched.
  if (startsWithOv(extension)) return kKindOtherProgram;
  for (const ExtensionKind& row : kExtensionKinds) {
    if (strncasecmp(extension, row.extension, 3) != 0) continue;
    // Only the COM row carries mask 0x81. A file named command.com therefore returns 0x81 |
    // kKindCommandCom.
    if (row.mask == 0x81 && strncasecmp(name, kCommandCom, sizeof kCommandCom - 1) == 0) {
      return row.mask | kKindCommandCom;
    }
    return row.mask;
  }
  return 0;
}

int system_file_index(const char* name) {
  for (const SystemName& row : kSystemNames) {
    if (strcasecmp(name, row.name) == 0) return row.index;
  }
  return kNotSystemFile;
}

}  // namespace scan
