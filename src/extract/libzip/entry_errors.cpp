#include "extract/libzip/entry_errors.h"

#include <libdeflate.h>

#include "extract/libzip/entry_name.h"

namespace morvane {

UnzipError EntryError(std::int32_t code, const CheckedEntry& e, const std::string& reason) {
    return {code, "entry \"" + PrintableName(e.name) + "\": " + reason};
}

UnzipError TooMuchData(const CheckedEntry& e) {
    return EntryError(kUnzipBadArchive, e,
                      "it holds more than the " + std::to_string(e.size) + " bytes it declares");
}

UnzipError CrcError(const CheckedEntry& e) {
    return EntryError(kUnzipBadArchive, e, "CRC error: its data is damaged");
}

UnzipError WriteError(const CheckedEntry& e) {
    return EntryError(kUnzipDiskFull, e, "cannot write it (is the disk full?)");
}

UnzipError EarlyEnd(const CheckedEntry& e) {
    return EntryError(kUnzipEarlyEnd, e, "the archive ends inside its data");
}

UnzipError InflateAndCheck(libdeflate_decompressor* inflater, const CheckedEntry& e,
                           const unsigned char* packed, std::size_t packedSize,
                           unsigned char* unpacked) {
    const auto size = static_cast<std::size_t>(e.size);
    std::size_t produced = 0;
    switch (libdeflate_deflate_decompress(inflater, packed, packedSize, unpacked, size, &produced)) {
        case LIBDEFLATE_SUCCESS:
            break;
        case LIBDEFLATE_INSUFFICIENT_SPACE:
            return TooMuchData(e);
        default:
            return EntryError(kUnzipBadArchive, e, "its compressed data is damaged");
    }
    if (produced != size)
        return EntryError(
            kUnzipBadArchive, e,
            "it holds " + std::to_string(produced) + " bytes but declares " + std::to_string(size));
    if (libdeflate_crc32(0, unpacked, size) != e.crc) return CrcError(e);
    return {};
}

}  // namespace morvane
