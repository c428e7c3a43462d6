#include "zip_fixtures.h"

#include <libdeflate.h>
#include <zip.h>

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "extract/libzip/libzip_extractor.h"

namespace morvane::test {

std::string SampleData(std::size_t size, std::uint32_t seed) {
    static const char* const kWords[] = {"morvane ", "update ",  "package ", "archivio ",
                                         "cliente ", "data ",    "ora ",     "versione ",
                                         "\x01\x02", "\xff\xfe", "0123 ",    "tabella\n"};
    std::minstd_rand random(seed);
    std::string out;
    out.reserve(size + 16);
    while (out.size() < size) {
        out += kWords[random() % 12];
        out += static_cast<char>(random() & 0xFF);
    }
    out.resize(size);
    return out;
}

void WriteZip(const fs::path& path, const std::vector<ZipItem>& items) {
    int code = 0;
    zip_t* zip = zip_open(path.string().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (zip == nullptr) throw std::runtime_error("zip_open " + std::to_string(code));
    for (const ZipItem& item : items) {
        zip_int64_t index;
        if (!item.name.empty() && item.name.back() == '/') {
            index = zip_dir_add(zip, item.name.c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            zip_source_t* source = zip_source_buffer(zip, item.data.data(), item.data.size(), 0);
            index = zip_file_add(zip, item.name.c_str(), source, ZIP_FL_ENC_UTF_8);
            if (index < 0) zip_source_free(source);
            // The fastest level: the tests need deflated data, not small archives.
            if (index >= 0)
                zip_set_file_compression(zip, static_cast<zip_uint64_t>(index),
                                         item.deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 1);
        }
        if (index < 0) throw std::runtime_error(zip_strerror(zip));
        const auto i = static_cast<zip_uint64_t>(index);
        if (item.mtime) zip_file_set_mtime(zip, i, *item.mtime, 0);
        if (item.unixMode)
            zip_file_set_external_attributes(zip, i, 0, ZIP_OPSYS_UNIX, *item.unixMode << 16);
        if (item.encrypt && zip_file_set_encryption(zip, i, ZIP_EM_TRAD_PKWARE, "segreto") != 0)
            throw std::runtime_error(zip_strerror(zip));
    }
    if (zip_close(zip) != 0) {
        const std::string error = zip_strerror(zip);
        zip_discard(zip);
        throw std::runtime_error(error);
    }
}

std::string Little(std::uint64_t value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
}

std::string ExtraField(std::uint16_t id, const std::string& data) {
    return Little(id, 2) + Little(data.size(), 2) + data;
}

std::string UnicodePathField(const std::string& stored, const std::string& utf8, bool matching) {
    auto crc = static_cast<std::uint32_t>(libdeflate_crc32(0, stored.data(), stored.size()));
    if (!matching) crc ^= 0x5A5A5A5A;
    return ExtraField(0x7075, "\x01" + Little(crc, 4) + utf8);
}

namespace {

std::string Packed(const RawEntry& e) {
    if (e.packed) return *e.packed;
    if (e.method != 8) return e.data;
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(6);
    std::string out(libdeflate_deflate_compress_bound(compressor, e.data.size()), '\0');
    out.resize(libdeflate_deflate_compress(compressor, e.data.data(), e.data.size(), out.data(),
                                           out.size()));
    libdeflate_free_compressor(compressor);
    return out;
}

struct Sizes {
    std::uint32_t crc;
    std::uint64_t size;
    std::uint64_t compressedSize;
};

Sizes Declared(const RawEntry& e, const std::string& packed) {
    const auto crc = static_cast<std::uint32_t>(libdeflate_crc32(0, e.data.data(), e.data.size()));
    return {e.crc.value_or(crc), e.size.value_or(e.data.size()),
            e.compressedSize.value_or(packed.size())};
}

std::string LocalRecordOf(const RawEntry& e, const std::string& packed) {
    const Sizes s = Declared(e, packed);
    const std::uint16_t flags = e.flags | (e.dataDescriptor ? 0x0008 : 0);
    std::string extra = e.localExtra;
    if (e.zip64)
        extra = ExtraField(0x0001, Little(s.size, 8) + Little(s.compressedSize, 8)) + extra;
    const std::string& name = e.localName ? *e.localName : e.name;
    std::string out = Little(0x04034b50, 4) + Little(e.zip64 ? 45 : 20, 2) + Little(flags, 2) +
                      Little(e.localMethod.value_or(e.method), 2) + Little(e.dosTime, 2) +
                      Little(e.dosDate, 2);
    if (e.dataDescriptor)
        out += Little(0, 4) + Little(0, 4) + Little(0, 4);
    else if (e.zip64)
        out += Little(s.crc, 4) + Little(0xFFFFFFFF, 4) + Little(0xFFFFFFFF, 4);
    else
        out += Little(s.crc, 4) + Little(s.compressedSize, 4) + Little(s.size, 4);
    out += Little(name.size(), 2) + Little(extra.size(), 2) + name + extra + packed;
    if (e.dataDescriptor)
        out += Little(0x08074b50, 4) + Little(s.crc, 4) + Little(s.compressedSize, 4) +
               Little(s.size, 4);
    return out;
}

}  // namespace

std::string LocalRecord(const RawEntry& entry) { return LocalRecordOf(entry, Packed(entry)); }

std::string BuildRawZip(const RawArchive& archive) {
    std::string body;
    std::string central;
    bool anyZip64 = archive.zip64End;
    for (const RawEntry& e : archive.entries) {
        const std::string packed = Packed(e);
        const Sizes s = Declared(e, packed);
        std::uint64_t offset = body.size();
        if (e.writeLocal) body += LocalRecordOf(e, packed);
        if (e.headerOffset) offset = *e.headerOffset;
        anyZip64 = anyZip64 || e.zip64;
        std::string extra = e.centralExtra;
        if (e.zip64)
            extra = ExtraField(0x0001, Little(s.size, 8) + Little(s.compressedSize, 8) +
                                           Little(offset, 8)) +
                    extra;
        const std::uint16_t flags = e.flags | (e.dataDescriptor ? 0x0008 : 0);
        central += Little(0x02014b50, 4) + Little(e.versionMadeBy, 2) +
                   Little(e.zip64 ? 45 : 20, 2) + Little(flags, 2) + Little(e.method, 2) +
                   Little(e.dosTime, 2) + Little(e.dosDate, 2) + Little(s.crc, 4);
        if (e.zip64)
            central += Little(0xFFFFFFFF, 4) + Little(0xFFFFFFFF, 4);
        else
            central += Little(s.compressedSize, 4) + Little(s.size, 4);
        central += Little(e.name.size(), 2) + Little(extra.size(), 2) + Little(0, 2) +
                   Little(archive.disk, 2) + Little(0, 2) + Little(e.externalAttributes, 4) +
                   Little(e.zip64 ? 0xFFFFFFFF : offset, 4) + e.name + extra;
    }
    const std::uint64_t centralOffset = body.size();
    const std::uint64_t count = archive.entries.size();
    std::string out = body + central;
    if (anyZip64) {
        const std::uint64_t zip64End = out.size();
        out += Little(0x06064b50, 4) + Little(44, 8) + Little(45, 2) + Little(45, 2) +
               Little(archive.disk, 4) + Little(archive.disk, 4) + Little(count, 8) +
               Little(count, 8) + Little(central.size(), 8) + Little(centralOffset, 8);
        out += Little(0x07064b50, 4) + Little(0, 4) + Little(zip64End, 8) + Little(1, 4);
        out += Little(0x06054b50, 4) + Little(0xFFFF, 2) + Little(0xFFFF, 2) + Little(0xFFFF, 2) +
               Little(0xFFFF, 2) + Little(0xFFFFFFFF, 4) + Little(0xFFFFFFFF, 4) + Little(0, 2);
    } else {
        out += Little(0x06054b50, 4) + Little(archive.disk, 2) + Little(archive.disk, 2) +
               Little(count, 2) + Little(count, 2) + Little(central.size(), 4) +
               Little(centralOffset, 4) + Little(0, 2);
    }
    return out;
}

Snapshot TakeSnapshot(const fs::path& root) {
    Snapshot out;
    if (!fs::exists(fs::symlink_status(root))) return out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        const fs::path& p = it->path();
        NodeState state;
        const fs::file_status status = fs::symlink_status(p);
        if (fs::is_symlink(status)) {
            state.type = 'l';
            state.linkTarget = fs::read_symlink(p).string();
        } else if (fs::is_directory(status)) {
            state.type = 'd';
        } else {
            state.type = 'f';
            state.size = fs::file_size(p);
            const std::string content = ReadBytes(p);
            state.content = content.size() <= 4096
                                ? content
                                : "hash " + std::to_string(std::hash<std::string>()(content));
            state.mtime = fs::last_write_time(p).time_since_epoch().count();
        }
        out[fs::relative(p, root).generic_string()] = state;
    }
    return out;
}

std::ostream& operator<<(std::ostream& out, const NodeState& s) {
    out << s.type << " size " << s.size << " mtime " << s.mtime;
    if (s.type == 'l') out << " -> " << s.linkTarget;
    if (s.type == 'f') out << " \"" << s.content.substr(0, 40) << "\"";
    return out;
}

std::int32_t RecordingCallbacks::Print(const std::string& text) {
    printed.push_back(text);
    return 0;
}

std::int32_t RecordingCallbacks::Replace(const std::string& existingName) {
    replaceAsked.push_back(existingName);
    if (replaceAnswers.empty()) return kReplaceYes;
    const std::int32_t answer = replaceAnswers.front();
    replaceAnswers.pop_front();
    return answer;
}

std::int32_t RecordingCallbacks::Password() {
    ++passwordAsked;
    return 1;
}

void RecordingCallbacks::Message(std::uint64_t size, const std::string& name) {
    messages.emplace_back(size, name);
}

void RecordingCallbacks::Progress(std::int64_t done, std::int64_t total) {
    progress.emplace_back(done, total);
    if (onProgress) onProgress(done, total);
}

UnzipOptions InstallOptions(const fs::path& archive, const fs::path& target) {
    UnzipOptions options;
    options.zipPath = archive.string();
    options.targetDir = target.string() + "/";
    options.promptOverwrite = true;
    options.overwriteFiles = true;
    options.listOnly = false;
    options.useFolderNames = true;
    return options;
}

Outcome RunExtraction(const UnzipOptions& options, UnzipCallbacks& callbacks) {
    LibzipExtractor extractor;
    Outcome outcome;
    outcome.code = extractor.Extract(options, callbacks, outcome.error);
    return outcome;
}

Outcome RunExtraction(const UnzipOptions& options) {
    RecordingCallbacks callbacks;
    return RunExtraction(options, callbacks);
}

void ExtractionTest::SetUp() {
    fs::create_directories(archive.parent_path());
    WriteBytes(upgrade / "Uid.set", "\"C001      \"\r\n");
    WriteBytes(outside / "secret.txt", "keep me");
}

}  // namespace morvane::test
