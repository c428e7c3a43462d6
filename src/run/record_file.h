#pragma once

#include <ostream>
#include <streambuf>
#include <string>

namespace morvane {

// Where the run's record goes when the process has no standard error (a GUI program started
// from a shortcut or by the host): appended to this file, in the folder start-up creates.
std::string RecordFilePath(const std::string& currentDirectory);

// A stream buffer that appends what it holds to a named file at every flush, opening and
// closing the file each time, so that nothing is held open between lines and a run ended at
// once loses nothing it flushed. While the file cannot be opened (its folder is not made
// yet) the text is kept and written with the next flush that can open it. Only a regular file
// of its own is written: a link at the file's or the folder's name, a hard link, a FIFO or a
// folder there gets nothing, and what was to be written is dropped.
class AppendingFileBuffer final : public std::streambuf {
public:
    explicit AppendingFileBuffer(std::string path) : m_path(std::move(path)) {}

    // Bytes waiting for a flush that can open the file.
    std::size_t Pending() const { return m_pending.size(); }

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* data, std::streamsize count) override;
    int sync() override;

private:
    std::string m_path;
    std::string m_pending;
};

// An output stream over an AppendingFileBuffer.
class AppendingFileStream final : public std::ostream {
public:
    explicit AppendingFileStream(std::string path)
        : std::ostream(nullptr), m_buffer(std::move(path)) {
        rdbuf(&m_buffer);
    }
    std::size_t Pending() const { return m_buffer.Pending(); }

private:
    AppendingFileBuffer m_buffer;
};

}  // namespace morvane
