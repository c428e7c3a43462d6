#include "extract/libzip/entry_inflate.h"

#include <libdeflate.h>

#include <fstream>
#include <new>

#include "extract/libzip/entry_errors.h"
#include "extract/libzip/entry_name.h"
#include "extract/libzip/zip_handle.h"

namespace morvane {

namespace {

UnzipError ReadError(const CheckedEntry& e, const ZipEntryFile& file) {
    const UnzipError error = file.Error();
    return EntryError(error.code, e, error.message);
}

}  // namespace

unsigned char* EntryInflater::Buffer::Reserve(std::size_t size) {
    if (size > capacity || !data) {
        data.reset();
        capacity = 0;
        data.reset(new unsigned char[size == 0 ? 1 : size]);
        capacity = size;
    }
    return data.get();
}

EntryInflater::EntryInflater(zip_t* zip, ProgressMeter& progress)
    : m_zip(zip), m_progress(progress) {}

EntryInflater::~EntryInflater() {
    if (m_inflater != nullptr) libdeflate_free_decompressor(m_inflater);
}

UnzipError EntryInflater::Write(const CheckedEntry& entry, const std::filesystem::path& out) {
    std::ofstream file;
    // Data goes out in large blocks already; a stream buffer would only copy it once more.
    file.rdbuf()->pubsetbuf(nullptr, 0);
    file.open(out, std::ios::binary | std::ios::trunc);
    if (!file) return EntryError(kUnzipDiskFull, entry, "cannot create its file");
    const bool whole = entry.method == kMethodDeflated && entry.size <= kWholeEntryLimit &&
                       entry.compressedSize <= kWholeEntryLimit;
    UnzipError error = whole ? InflateWhole(entry, file) : Stream(entry, file);
    if (error) return error;
    file.close();
    if (!file) return WriteError(entry);
    return {};
}

UnzipError EntryInflater::InflateWhole(const CheckedEntry& e, std::ostream& out) {
    if (m_inflater == nullptr) {
        m_inflater = libdeflate_alloc_decompressor();
        if (m_inflater == nullptr) throw std::bad_alloc();
    }
    ZipEntryFile file;
    if (UnzipError error = file.Open(m_zip, e.index, ZIP_FL_COMPRESSED))
        return EntryError(error.code, e, error.message);
    const auto packedSize = static_cast<std::size_t>(e.compressedSize);
    const auto size = static_cast<std::size_t>(e.size);
    unsigned char* packed = m_packed.Reserve(packedSize);
    unsigned char* unpacked = m_unpacked.Reserve(size);

    std::size_t got = 0;
    while (got < packedSize) {
        const std::int64_t n = file.Read(packed + got, packedSize - got);
        if (n < 0) return ReadError(e, file);
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got != packedSize) return EarlyEnd(e);
    if (UnzipError error = InflateAndCheck(m_inflater, e, packed, packedSize, unpacked))
        return error;
    if (!out.write(reinterpret_cast<const char*>(unpacked), static_cast<std::streamsize>(size)))
        return WriteError(e);
    m_progress.Add(size);
    return {};
}

UnzipError EntryInflater::Stream(const CheckedEntry& e, std::ostream& out) {
    ZipEntryFile file;
    if (UnzipError error = file.Open(m_zip, e.index, 0))
        return EntryError(error.code, e, error.message);
    unsigned char* chunk = m_chunk.Reserve(kStreamChunk);
    std::uint64_t written = 0;
    std::uint32_t crc = 0;
    for (;;) {
        const std::int64_t n = file.Read(chunk, kStreamChunk);
        if (n < 0) return ReadError(e, file);
        if (n == 0) break;
        const auto count = static_cast<std::uint64_t>(n);
        if (count > e.size - written) return TooMuchData(e);
        if (!out.write(reinterpret_cast<const char*>(chunk), static_cast<std::streamsize>(n)))
            return WriteError(e);
        crc = libdeflate_crc32(crc, chunk, static_cast<std::size_t>(count));
        written += count;
        m_progress.Add(count);
    }
    if (written != e.size)
        return EntryError(kUnzipBadArchive, e,
                          "it holds " + std::to_string(written) + " bytes but declares " +
                              std::to_string(e.size));
    if (crc != e.crc) return CrcError(e);
    return {};
}

}  // namespace morvane
