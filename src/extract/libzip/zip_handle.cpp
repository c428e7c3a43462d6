#include "extract/libzip/zip_handle.h"

#include "extract/libzip/entry_name.h"

namespace morvane {

namespace {

UnzipError FromZipError(zip_error_t* error) {
    return {UnzipCodeFromZip(zip_error_code_zip(error)), zip_error_strerror(error)};
}

}  // namespace

std::int32_t UnzipCodeFromZip(int zipError) {
    switch (zipError) {
        case ZIP_ER_OK:
            return kUnzipOk;
        case ZIP_ER_NOENT:
        case ZIP_ER_OPEN:
        case ZIP_ER_NOZIP:
            return kUnzipNotFound;
        case ZIP_ER_MEMORY:
            return kUnzipNoMemory;
        case ZIP_ER_EOF:
            return kUnzipEarlyEnd;
        case ZIP_ER_NOPASSWD:
        case ZIP_ER_WRONGPASSWD:
        case ZIP_ER_ENCRNOTSUPP:
            return kUnzipBadPassword;
        case ZIP_ER_WRITE:
            return kUnzipDiskFull;
        case ZIP_ER_INVAL:
            return kUnzipBadParameter;
        default:
            return kUnzipBadArchive;
    }
}

ZipArchive::~ZipArchive() {
    if (m_zip != nullptr) zip_discard(m_zip);
}

UnzipError ZipArchive::Open(const std::filesystem::path& archive) {
    int code = 0;
    // libzip takes UTF-8 names on Windows and the bytes themselves elsewhere; the UTF-8 form
    // of a path is both.
    m_zip = zip_open(Utf8FromPath(archive).c_str(), ZIP_RDONLY, &code);
    if (m_zip != nullptr) return {};
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    UnzipError result = FromZipError(&error);
    zip_error_fini(&error);
    result.message = "the ZIP library refuses the archive: " + result.message;
    return result;
}

UnzipError ZipArchive::Describe(std::vector<LibraryEntry>& entries) {
    const zip_int64_t count = zip_get_num_entries(m_zip, 0);
    if (count < 0) return FromZipError(zip_get_error(m_zip));
    entries.assign(static_cast<std::size_t>(count), LibraryEntry());
    for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
        LibraryEntry& e = entries[i];
        if (const char* raw = zip_get_name(m_zip, i, ZIP_FL_ENC_RAW)) e.rawName = raw;
        if (const char* name = zip_get_name(m_zip, i, ZIP_FL_ENC_GUESS)) e.name = name;
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(m_zip, i, 0, &st) != 0) {
            UnzipError error = FromZipError(zip_get_error(m_zip));
            error.message = "entry " + std::to_string(i + 1) + ": " + error.message;
            return error;
        }
        if (st.valid & ZIP_STAT_SIZE) e.size = st.size;
        if (st.valid & ZIP_STAT_COMP_SIZE) e.compressedSize = st.comp_size;
        if (st.valid & ZIP_STAT_CRC) e.crc = st.crc;
        if (st.valid & ZIP_STAT_ENCRYPTION_METHOD) e.encryption = st.encryption_method;
    }
    return {};
}

ZipEntryFile::~ZipEntryFile() {
    if (m_file != nullptr) zip_fclose(m_file);
}

UnzipError ZipEntryFile::Open(zip_t* zip, std::uint64_t index, zip_flags_t flags) {
    m_file = zip_fopen_index(zip, index, flags);
    if (m_file != nullptr) return {};
    return FromZipError(zip_get_error(zip));
}

std::int64_t ZipEntryFile::Read(void* buffer, std::uint64_t size) {
    return zip_fread(m_file, buffer, size);
}

UnzipError ZipEntryFile::Error() const {
    UnzipError error = FromZipError(zip_file_get_error(m_file));
    if (!error) error = {kUnzipBadArchive, "read error"};
    return error;
}

}  // namespace morvane
