#pragma once

#include <string>

namespace morvane {

// The file of trusted certificates that https requests verify against (the CaFile setting,
// program text); empty: the system's own store (on Windows, Schannel's).
void SetCurlCaFile(const std::string& path);
std::string CurrentCurlCaFile();

}  // namespace morvane
