#include "extract/libzip/entry_checks.h"

#include <algorithm>
#include <map>
#include <set>
#include <string_view>

#include "extract/libzip/entry_name.h"
#include "extract/libzip/file_times.h"
#include "extract/libzip/stored_name.h"

namespace morvane {

namespace {

constexpr std::uint8_t kHostUnix = 3;
constexpr std::uint8_t kHostOsx = 19;
constexpr std::uint32_t kTypeMask = 0170000;
constexpr std::uint32_t kTypeFile = 0100000;
constexpr std::uint32_t kTypeFolder = 0040000;
constexpr std::uint32_t kTypeLink = 0120000;
constexpr std::uint32_t kTypePipe = 0010000;
constexpr std::uint32_t kTypeCharDevice = 0020000;
constexpr std::uint32_t kTypeBlockDevice = 0060000;
constexpr std::uint32_t kTypeSocket = 0140000;
constexpr std::uint32_t kDosFolder = 0x10;
constexpr std::uint32_t kDosReparsePoint = 0x400;
// The shortest data descriptor: CRC and two 32-bit sizes.
constexpr std::uint64_t kMinDescriptor = 12;

UnzipError EntryError(std::int32_t code, const std::string& name, const std::string& reason) {
    return {code, "entry \"" + name + "\": " + reason};
}

// What a Unix mode's type bits make of an entry other than a folder or a link.
std::string TypeOfMode(std::uint32_t mode) {
    switch (mode & kTypeMask) {
        case kTypeFile:
            return "marked as a file";
        case kTypePipe:
            return "marked as a pipe";
        case kTypeCharDevice:
        case kTypeBlockDevice:
            return "marked as a device";
        case kTypeSocket:
            return "marked as a socket";
        default: {
            static constexpr char kOctal[] = "01234567";
            std::string bits;
            for (std::uint32_t m = mode & 0177777; m != 0 || bits.empty(); m >>= 3)
                bits.insert(bits.begin(), kOctal[m & 7]);
            return "of no file type by its mode bits (0" + bits + ")";
        }
    }
}

// Unix hosts keep the file's mode in the upper half of the external attributes; a type found
// there is believed whatever the host, since a tool that wrote it meant it. A pipe, device or
// socket named as a file is written as a regular file, as unzip does (zip reading standard
// input stores the mode of its pipe): nothing but files and folders is ever created.
std::string TypeReason(const LayoutEntry& e, bool folder) {
    const std::uint32_t mode = e.externalAttributes >> 16;
    const std::uint32_t type = mode & kTypeMask;
    const bool unixHost = e.Host() == kHostUnix || e.Host() == kHostOsx;
    if (type == kTypeLink) return "it is a symbolic link";
    if (type == kTypeFolder && !folder) return "it is marked as a folder but named as a file";
    if (type != 0 && type != kTypeFolder && folder)
        return "it is " + TypeOfMode(mode) + " but named as a folder";
    if (!unixHost) {
        if (e.externalAttributes & kDosReparsePoint) return "it is a Windows link (reparse point)";
        if ((e.externalAttributes & kDosFolder) && !folder)
            return "it is marked as a folder but named as a file";
    }
    return {};
}

// A name with "\" between its folders read as "/": IZArc writes "\" in the central directory
// and "/" in the local header, and both records then name the same entry.
std::string WithSlashes(std::string_view name) {
    std::string out(name);
    for (char& c : out)
        if (c == '\\') c = '/';
    return out;
}

bool HasControlByte(std::string_view name) {
    for (char c : name) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F) return true;
    }
    return false;
}

UnzipError CheckRecord(const LayoutEntry& e) {
    const std::string raw = PrintableName(e.name);
    if (e.name.empty()) return EntryError(kUnzipSevere, raw, "the name is empty");
    if (HasControlByte(e.name))
        return EntryError(kUnzipSevere, raw, "the name holds a control byte or NUL");
    std::string reason;
    const std::optional<StoredName> stored = ReadStoredName(e, reason);
    if (!stored) return EntryError(kUnzipSevere, raw, reason);
    const std::string shown = PrintableName(stored->decoded);
    // Every name check applies to the name the entry is extracted under; the archive's own
    // root folder ("./") is no name at all.
    const bool root = stored->name.empty();
    if (!root) {
        if (std::string why = UnsafeNameReason(e.name, stored->name); !why.empty())
            return EntryError(kUnzipSevere, shown, why);
    }
    const bool folder = root || stored->name.back() == '/';
    if (std::string why = TypeReason(e, folder); !why.empty())
        return EntryError(kUnzipSevere, shown, why);
    if (e.Encrypted())
        return EntryError(kUnzipBadPassword, shown, "it is encrypted and no password is given");
    if (WithSlashes(e.localName) != WithSlashes(e.name))
        return EntryError(kUnzipBadArchive, shown,
                          "its local header names it \"" + PrintableName(e.localName) + "\"");
    // A reader that knows only the local header must not find another name there either.
    const std::optional<std::string> localUnicode = UnicodePathName(e.localName, e.localExtra);
    if (localUnicode && stored->fromUnicodePath &&
        WithSlashes(*localUnicode) != WithSlashes(stored->decoded))
        return EntryError(kUnzipBadArchive, shown,
                          "its local header names it \"" + PrintableName(*localUnicode) + "\"");
    if (e.localMethod != e.method)
        return EntryError(kUnzipBadArchive, shown,
                          "its local header gives another compression method");
    if (folder) {
        if (e.uncompressedSize != 0)
            return EntryError(kUnzipBadArchive, shown, "a folder with data");
    } else if (e.method == kMethodStored && e.compressedSize != e.uncompressedSize) {
        return EntryError(kUnzipBadArchive, shown,
                          "it is stored uncompressed with " + std::to_string(e.compressedSize) +
                              " bytes but declares " + std::to_string(e.uncompressedSize));
    }
    return {};
}

// The ZIP library reads the archive on its own: where its reading of an entry differs from
// ours, the archive was built to confuse one of the two.
UnzipError CheckLibraryEntry(const LayoutEntry& e, const StoredName& stored,
                             const LibraryEntry& lib, const MethodSupported& supported) {
    const std::string shown = PrintableName(stored.decoded);
    if (lib.encryption != ZIP_EM_NONE)
        return EntryError(kUnzipBadPassword, shown, "it is encrypted and no password is given");
    if (lib.rawName != stored.libraryRaw || lib.name != stored.libraryName ||
        lib.size != e.uncompressedSize || lib.compressedSize != e.compressedSize ||
        lib.crc != e.crc)
        return EntryError(kUnzipBadArchive, shown,
                          "the ZIP library reads its name or sizes differently");
    if (!stored.name.empty() && stored.name.back() != '/' && !supported(e.method))
        return EntryError(kUnzipBadArchive, shown,
                          "compression method " + std::to_string(e.method) + " is not supported");
    return {};
}

// Every folder and file an entry implies, keyed by the name Windows would see. On Windows
// "Report" and "REPORT" are one folder, and an archive made there may spell it both ways: an
// entry goes into the folder as the first entry to name it spells it. Two files, or a file and
// a folder, that differ in letter case alone are one name there, and fail.
class NameMap {
public:
    // Adds the entry's name (folders ending with "/"); on success spelled is the name it is
    // extracted under, its folders spelled as they were first.
    UnzipError Add(const std::string& name, bool directory, std::string& spelled) {
        std::string_view path = name;
        if (directory) path.remove_suffix(1);
        std::string respelled;
        std::size_t start = 0;
        for (std::size_t slash = path.find('/'); slash != std::string_view::npos;
             slash = path.find('/', slash + 1)) {
            respelled += path.substr(start, slash - start);
            if (UnzipError e = Put(name, respelled, Kind::Implied)) return e;
            respelled += '/';
            start = slash + 1;
        }
        respelled += path.substr(start);
        if (UnzipError e = Put(name, respelled, directory ? Kind::Folder : Kind::File)) return e;
        spelled = directory ? respelled + '/' : respelled;
        return {};
    }

private:
    enum class Kind { Implied, Folder, File };
    struct Seen {
        std::string spelling;
        Kind kind;
        std::string entry;
    };

    // path is respelled, for a folder, to the spelling seen first.
    UnzipError Put(const std::string& entry, std::string& path, Kind kind) {
        auto [it, added] = m_seen.try_emplace(FoldCase(path), Seen{path, kind, entry});
        if (added) return {};
        Seen& seen = it->second;
        if (seen.kind == Kind::File || kind == Kind::File) {
            if (seen.spelling != path)
                return EntryError(kUnzipSevere, entry,
                                  "it differs from \"" + seen.entry + "\" only in letter case");
            if (seen.kind == kind)
                return EntryError(kUnzipBadArchive, entry, "the name is stored twice");
            return EntryError(kUnzipBadArchive, entry,
                              "\"" + path + "\" is both a file and a folder");
        }
        if (seen.kind == Kind::Folder && kind == Kind::Folder && seen.spelling == path)
            return EntryError(kUnzipBadArchive, entry, "the name is stored twice");
        if (kind == Kind::Folder) seen.kind = Kind::Folder;
        path = seen.spelling;
        return {};
    }

    std::map<std::string, Seen> m_seen;
};

// Each entry's local header and data must lie before the central directory and apart from
// every other entry's: shared data is how archives make one small file unpack many times.
UnzipError CheckDataRanges(const ArchiveLayout& layout) {
    auto name = [&](std::size_t i) { return PrintableName(layout.entries[i].name); };
    struct Range {
        std::uint64_t begin;
        std::uint64_t end;
        std::size_t entry;
    };
    std::vector<Range> ranges;
    ranges.reserve(layout.entries.size());
    for (std::size_t i = 0; i < layout.entries.size(); ++i) {
        const LayoutEntry& e = layout.entries[i];
        const std::uint64_t descriptor = e.HasDataDescriptor() ? kMinDescriptor : 0;
        if (e.compressedSize > layout.fileSize || descriptor > layout.fileSize ||
            e.dataOffset > layout.centralOffset ||
            e.compressedSize + descriptor > layout.centralOffset - e.dataOffset)
            return EntryError(kUnzipBadArchive, name(i),
                              "its data (" + std::to_string(e.compressedSize) +
                                  " bytes declared) runs past the end of the entries");
        ranges.push_back({e.headerOffset, e.dataOffset + e.compressedSize + descriptor, i});
    }
    std::sort(ranges.begin(), ranges.end(),
              [](const Range& a, const Range& b) { return a.begin < b.begin; });
    for (std::size_t i = 1; i < ranges.size(); ++i) {
        if (ranges[i].begin < ranges[i - 1].end)
            return EntryError(kUnzipBadArchive, name(ranges[i].entry),
                              "its data overlaps that of \"" + name(ranges[i - 1].entry) + "\"");
    }
    return {};
}

}  // namespace

UnzipError CheckLayout(const ArchiveLayout& layout) {
    std::set<std::string_view> names;
    for (const LayoutEntry& e : layout.entries) {
        if (UnzipError error = CheckRecord(e)) return error;
        if (!names.insert(e.name).second)
            return EntryError(kUnzipBadArchive, PrintableName(e.name), "the name is stored twice");
    }
    return CheckDataRanges(layout);
}

UnzipError CheckEntries(const ArchiveLayout& layout, const std::vector<LibraryEntry>& library,
                        const MethodSupported& supported, std::vector<CheckedEntry>& entries) {
    entries.clear();
    if (library.size() != layout.entries.size())
        return {kUnzipBadArchive, "the ZIP library counts " + std::to_string(library.size()) +
                                      " entries, the central directory " +
                                      std::to_string(layout.entries.size())};
    entries.reserve(layout.entries.size());
    NameMap names;
    for (std::size_t i = 0; i < layout.entries.size(); ++i) {
        const LayoutEntry& e = layout.entries[i];
        std::string reason;
        const std::optional<StoredName> stored = ReadStoredName(e, reason);
        if (!stored) return EntryError(kUnzipSevere, PrintableName(e.name), reason);
        if (UnzipError error = CheckLibraryEntry(e, *stored, library[i], supported)) return error;
        // The root folder is the target folder itself: nothing to extract.
        if (stored->name.empty()) continue;
        CheckedEntry checked;
        checked.index = i;
        checked.directory = stored->name.back() == '/';
        if (UnzipError error = names.Add(stored->name, checked.directory, checked.name))
            return error;
        checked.method = e.method;
        checked.compressedSize = e.compressedSize;
        checked.size = e.uncompressedSize;
        checked.crc = e.crc;
        checked.modified = StoredModificationTime(e);
        entries.push_back(std::move(checked));
    }
    return {};
}

}  // namespace morvane
