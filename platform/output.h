// Plain output to a file descriptor.
#pragma once

#include <string_view>

namespace songs {

/// Writes all of |text| to |fd|, going on after partial writes and signals.
/// Gives false when the descriptor refuses it or the break key cuts it short.
bool WriteAll(int fd, std::string_view text);

/// Writes |text| to the standard output stream.
bool WriteStandardOutput(std::string_view text);

}  // namespace songs
