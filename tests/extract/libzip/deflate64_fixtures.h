#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace morvane::test {

// Bytes over a two-letter alphabet for the first 60 KiB, then pieces of 4 KiB each repeating
// what lies 40 to 60 KiB back: an encoder with a 64 KiB window finds those repeats, one with
// deflate's 32 KiB window cannot. The same for the same seed (data/README.md makes the
// committed archive from it).
std::string FarRepeats(std::size_t size, std::uint32_t seed);

// data/deflate64_7zip.zip, written by 7-Zip with -mm=Deflate64: "Dati/archivio.dat", which
// is FarRepeats(kSevenZipFarSize, kSevenZipFarSeed), and "Leggimi.txt", kSevenZipText.
std::string SevenZipDeflate64Archive();
inline constexpr std::size_t kSevenZipFarSize = 320u << 10;
inline constexpr std::uint32_t kSevenZipFarSeed = 7;
inline constexpr const char* kSevenZipText =
    "Aggiornamento del programma Morvane.\r\n"
    "Aggiornamento del programma Morvane: leggere prima di installare.\r\n";
// The time both files were given: 2021-01-10 08:30:00 UTC.
inline constexpr std::int64_t kSevenZipTime = 1610267400;

}  // namespace morvane::test
