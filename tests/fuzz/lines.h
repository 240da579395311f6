// Arguments for the command-line fuzz targets: the input's lines, one
// argument each (zero bytes dropped, since no argument can hold one).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzzing {

inline std::vector<std::string> lines(const uint8_t* data, size_t size) {
  std::vector<std::string> out;
  std::string line;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == '\n') {
      out.push_back(line);
      line.clear();
    } else if (data[i] != 0) {
      line.push_back(static_cast<char>(data[i]));
    }
  }
  if (!line.empty()) out.push_back(line);
  return out;
}

}  // namespace fuzzing
