#include "extract/libzip/raw_entry_writer.h"

#include <libdeflate.h>

#include <algorithm>
#include <new>
#include <optional>

#include "extract/libzip/entry_errors.h"
#include "extract/libzip/entry_inflate.h"
#include "extract/libzip/entry_name.h"
#include "extract/libzip/file_times.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace morvane {

namespace {

// What a job returns when it stops because an earlier one failed; the pool never reports it.
UnzipError Abandoned(const CheckedEntry& e) {
    return EntryError(kUnzipDiskFull, e, "left unwritten after an earlier entry failed");
}

}  // namespace

// A new file written with plain system calls: no stream buffer between the entry's data and
// the file, and its time set through the open handle.
class RawEntryWriter::OutputFile {
public:
    explicit OutputFile(const std::filesystem::path& path) : m_path(path) {}
    ~OutputFile() {
        if (m_fd >= 0) CloseDescriptor();
    }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    bool Open() {
#ifdef _WIN32
        m_fd = _wopen(m_path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY,
                      _S_IREAD | _S_IWRITE);
#else
        m_fd = open(m_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
#endif
        return m_fd >= 0;
    }

    bool Write(const unsigned char* data, std::size_t size) {
        while (size > 0) {
            const std::size_t piece = std::min<std::size_t>(size, 1u << 30);
#ifdef _WIN32
            const int written = _write(m_fd, data, static_cast<unsigned>(piece));
#else
            const ssize_t written = write(m_fd, data, piece);
            if (written < 0 && errno == EINTR) continue;
#endif
            if (written <= 0) return false;
            data += written;
            size -= static_cast<std::size_t>(written);
        }
        return true;
    }

    // A file without its date is fetched again by the next check; not worth failing the
    // package for, so a failure here is not reported.
    void SetTime(std::time_t time) {
        if (!FileTimeFits(time)) return;
#ifdef _WIN32
        m_time = time;
#else
        const timespec times[2] = {{0, UTIME_OMIT}, {time, 0}};
        futimens(m_fd, times);
#endif
    }

    bool Close() {
#ifdef __linux__
        // Every staged file is brought to the disk before the first move into place; starting
        // its writeback now, while the other entries are written, leaves that flush little to
        // wait for. Only a hint: a failure here changes nothing.
        sync_file_range(m_fd, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
        const bool closed = CloseDescriptor();
#ifdef _WIN32
        if (closed && m_time) {
            std::error_code ec;
            SetModificationTime(m_path, *m_time, ec);
        }
#endif
        return closed;
    }

private:
    bool CloseDescriptor() {
#ifdef _WIN32
        const bool closed = _close(m_fd) == 0;
#else
        const bool closed = close(m_fd) == 0;
#endif
        m_fd = -1;
        return closed;
    }

    const std::filesystem::path& m_path;
    int m_fd = -1;
#ifdef _WIN32
    std::optional<std::time_t> m_time;
#endif
};

RawEntryWriter::RawEntryWriter(const ArchiveReader& archive, MemoryBudget& budget)
    : m_archive(archive), m_budget(budget) {}

RawEntryWriter::~RawEntryWriter() {
    if (m_inflater != nullptr) libdeflate_free_decompressor(m_inflater);
}

bool RawEntryWriter::Handles(const CheckedEntry& entry, const MemoryBudget& budget) {
    if (entry.directory) return false;
    if (entry.method == kMethodStored || entry.method == kMethodDeflate64) return true;
    return entry.method == kMethodDeflated && entry.size <= kWholeEntryLimit &&
           entry.compressedSize <= kWholeEntryLimit &&
           entry.size + entry.compressedSize <= budget.Limit();
}

UnzipError RawEntryWriter::Write(const CheckedEntry& entry, std::uint64_t dataOffset,
                                 const std::filesystem::path& out, PoolJob& job) {
    OutputFile file(out);
    if (!file.Open()) return EntryError(kUnzipDiskFull, entry, "cannot create its file");
    UnzipError error;
    if (entry.method == kMethodStored)
        error = Copy(entry, dataOffset, file, job);
    else if (entry.method == kMethodDeflate64)
        error = m_deflate64.Write(
            m_archive, entry, dataOffset,
            [&](const unsigned char* data, std::size_t size) { return file.Write(data, size); },
            job);
    else
        error = Inflate(entry, dataOffset, file, job);
    if (error) return error;
    if (entry.modified) file.SetTime(*entry.modified);
    if (!file.Close()) return WriteError(entry);
    return {};
}

UnzipError RawEntryWriter::Copy(const CheckedEntry& e, std::uint64_t dataOffset, OutputFile& file,
                                PoolJob& job) {
    if (e.compressedSize > e.size) return TooMuchData(e);
    if (e.compressedSize < e.size)
        return EntryError(kUnzipBadArchive, e,
                          "it holds " + std::to_string(e.compressedSize) + " bytes but declares " +
                              std::to_string(e.size));
    if (!m_packed.data()) m_packed = PageBuffer(kWriterBuffer);
    std::uint32_t crc = 0;
    for (std::uint64_t done = 0; done < e.size;) {
        if (job.Abandoned()) return Abandoned(e);
        const auto piece =
            static_cast<std::size_t>(std::min<std::uint64_t>(e.size - done, kWriterBuffer));
        if (!m_archive.ReadAt(dataOffset + done, m_packed.data(), piece)) return EarlyEnd(e);
        crc = libdeflate_crc32(crc, m_packed.data(), piece);
        if (!file.Write(m_packed.data(), piece)) return WriteError(e);
        done += piece;
        job.Progress(piece);
    }
    if (crc != e.crc) return CrcError(e);
    return {};
}

UnzipError RawEntryWriter::Inflate(const CheckedEntry& e, std::uint64_t dataOffset,
                                   OutputFile& file, PoolJob& job) {
    if (m_inflater == nullptr) {
        m_inflater = libdeflate_alloc_decompressor();
        if (m_inflater == nullptr) throw std::bad_alloc();
    }
    const auto packedSize = static_cast<std::size_t>(e.compressedSize);
    const auto size = static_cast<std::size_t>(e.size);
    if (packedSize <= kWriterBuffer && size <= kWriterBuffer) {
        if (!m_packed.data()) m_packed = PageBuffer(kWriterBuffer);
        if (!m_unpacked.data()) m_unpacked = PageBuffer(kWriterBuffer);
        return InflateInto(e, dataOffset, m_packed.data(), m_unpacked.data(), file, job);
    }
    MemoryBudget::Lease lease(m_budget, packedSize + size);
    if (job.Abandoned()) return Abandoned(e);
    PageBuffer packed(packedSize);
    PageBuffer unpacked(size);
    return InflateInto(e, dataOffset, packed.data(), unpacked.data(), file, job);
}

UnzipError RawEntryWriter::InflateInto(const CheckedEntry& e, std::uint64_t dataOffset,
                                       unsigned char* packed, unsigned char* unpacked,
                                       OutputFile& file, PoolJob& job) {
    const auto packedSize = static_cast<std::size_t>(e.compressedSize);
    const auto size = static_cast<std::size_t>(e.size);
    if (!m_archive.ReadAt(dataOffset, packed, packedSize)) return EarlyEnd(e);
    if (UnzipError error = InflateAndCheck(m_inflater, e, packed, packedSize, unpacked))
        return error;
    if (!file.Write(unpacked, size)) return WriteError(e);
    job.Progress(size);
    return {};
}

}  // namespace morvane
