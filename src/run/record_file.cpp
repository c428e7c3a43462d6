#include "run/record_file.h"

#include "core/paths.h"
#include "core/regular_file.h"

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
    // The lines end in LF alone, as the record on standard error does.
    switch (AppendToRegularFile(PathFromText(m_path), m_pending)) {
        case AppendOutcome::Appended:
            m_pending.clear();
            break;
        case AppendOutcome::Refused:
            // Something planted at the name (a link, a FIFO, a folder) is never written
            // through or waited on; the record is lost rather than kept without end.
            m_pending.clear();
            break;
        case AppendOutcome::FolderMissing:  // start-up has not made the folder yet
        case AppendOutcome::Failed:         // a full disk: tried again with the next flush
            break;
    }
    return 0;
}

}  // namespace morvane
