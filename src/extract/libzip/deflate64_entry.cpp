#include "extract/libzip/deflate64_entry.h"

#include <libdeflate.h>

#include <algorithm>

#include "extract/libzip/entry_errors.h"

namespace morvane {

namespace {

// The entry's packed bytes, and not one beyond them.
class EntryData final : public Deflate64Inflater::Source {
public:
    EntryData(const ArchiveReader& archive, std::uint64_t offset, std::uint64_t size)
        : m_archive(archive), m_offset(offset), m_left(size) {}

    std::ptrdiff_t Read(unsigned char* buffer, std::size_t size) override {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(size, m_left));
        if (n == 0) return 0;
        if (!m_archive.ReadAt(m_offset, buffer, n)) return -1;
        m_offset += n;
        m_left -= n;
        return static_cast<std::ptrdiff_t>(n);
    }

private:
    const ArchiveReader& m_archive;
    std::uint64_t m_offset;
    std::uint64_t m_left;
};

// The entry's file, counting and summing what reaches it.
class EntryFile final : public Deflate64Inflater::Sink {
public:
    enum class Stop { kNone, kTooMuch, kWriteFailed, kAbandoned };

    EntryFile(const CheckedEntry& entry, const Deflate64EntryWriter::Output& output, PoolJob& job)
        : m_entry(entry), m_output(output), m_job(job) {}

    bool Write(const unsigned char* data, std::size_t size) override {
        if (m_job.Abandoned()) return Halt(Stop::kAbandoned);
        if (size > m_entry.size - m_written) return Halt(Stop::kTooMuch);
        if (!m_output(data, size)) return Halt(Stop::kWriteFailed);
        m_crc = libdeflate_crc32(m_crc, data, size);
        m_written += size;
        m_job.Progress(size);
        return true;
    }

    Stop stop = Stop::kNone;
    std::uint64_t Written() const { return m_written; }
    std::uint32_t Crc() const { return m_crc; }

private:
    bool Halt(Stop why) {
        stop = why;
        return false;
    }

    const CheckedEntry& m_entry;
    const Deflate64EntryWriter::Output& m_output;
    PoolJob& m_job;
    std::uint64_t m_written = 0;
    std::uint32_t m_crc = 0;
};

}  // namespace

UnzipError Deflate64EntryWriter::Write(const ArchiveReader& archive, const CheckedEntry& e,
                                       std::uint64_t dataOffset, const Output& output,
                                       PoolJob& job) {
    EntryData data(archive, dataOffset, e.compressedSize);
    EntryFile file(e, output, job);
    switch (m_inflater.Inflate(data, file)) {
        case Deflate64Inflater::Result::kDone:
            break;
        case Deflate64Inflater::Result::kDamaged:
            return EntryError(kUnzipBadArchive, e,
                              "its compressed data is damaged (" + m_inflater.Reason() + ")");
        case Deflate64Inflater::Result::kCutShort:
            return EntryError(kUnzipBadArchive, e,
                              "its compressed data ends before its last block");
        case Deflate64Inflater::Result::kReadFailed:
            return EarlyEnd(e);
        case Deflate64Inflater::Result::kStopped:
            switch (file.stop) {
                case EntryFile::Stop::kTooMuch:
                    return TooMuchData(e);
                case EntryFile::Stop::kAbandoned:
                    // Never reported: the pool keeps the earlier entry's failure.
                    return EntryError(kUnzipDiskFull, e,
                                      "left unwritten after an earlier entry failed");
                default:
                    return WriteError(e);
            }
    }
    if (file.Written() != e.size)
        return EntryError(kUnzipBadArchive, e,
                          "it holds " + std::to_string(file.Written()) + " bytes but declares " +
                              std::to_string(e.size));
    if (file.Crc() != e.crc) return CrcError(e);
    return {};
}

}  // namespace morvane
