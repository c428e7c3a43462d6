#include "run/record_file.h"

#include <fstream>

#include "core/paths.h"

namespace morvane {

std::string RecordFilePath(const std::string& currentDirectory) {
    return currentDirectory + kStartupTempFolder + kSeparator + "morvane-update.log";
}

AppendingFileBuffer::int_type AppendingFileBuffer::overflow(int_type c) {
    if (!traits_type::eq_int_type(c, traits_type::eof()))
        m_pending.push_back(traits_type::to_char_type(c));
    return traits_type::not_eof(c);
}

std::streamsize AppendingFileBuffer::xsputn(const char* data, std::streamsize count) {
    m_pending.append(data, static_cast<std::size_t>(count));
    return count;
}

int AppendingFileBuffer::sync() {
    if (m_pending.empty()) return 0;
    // Binary: the lines end in LF alone, as the record on standard error does.
    std::ofstream file(PathFromText(m_path), std::ios::binary | std::ios::app);
    if (!file) return 0;  // kept for the next flush
    file.write(m_pending.data(), static_cast<std::streamsize>(m_pending.size()));
    file.close();
    // A full disk: the text waits and is tried again with the next flush.
    if (file) m_pending.clear();
    return 0;
}

}  // namespace morvane
