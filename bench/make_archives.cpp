// morvane-make-archives OUTDIR [typical|typical-next|big|small|idle]...: writes the benchmark archives
// into OUTDIR, the same bytes on every run. Each archive is written under a temporary name and
// renamed when complete, so an interrupted run never leaves a half archive that looks done.
#include <zip.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "bench_content.h"

namespace {

using morvane::bench::ContentKind;
using morvane::bench::ContentStream;
using morvane::bench::Prng;

constexpr std::uint64_t kMiB = 1024 * 1024;
// 15 March 2024, 10:00 UTC: a fixed stamp, so the archives do not change with the clock.
constexpr std::time_t kEntryTime = 1710496800;

struct EntrySpec {
    std::string name;
    ContentKind kind;
    std::uint64_t size;
    std::uint64_t seed;
};

// Sizes spread as the files of a real package are (many small, a few large), scaled so that
// they add up to total.
std::vector<std::uint64_t> SpreadSizes(std::size_t count, std::uint64_t total,
                                       std::uint64_t seed) {
    Prng prng(seed);
    std::vector<double> weights(count);
    double sum = 0;
    for (double& w : weights) {
        const double u1 = 1.0 - prng.Unit();
        const double u2 = prng.Unit();
        const double normal = std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
        w = std::exp(1.3 * normal);
        sum += w;
    }
    std::vector<std::uint64_t> sizes(count);
    for (std::size_t i = 0; i < count; ++i)
        sizes[i] = std::max<std::uint64_t>(1, std::uint64_t(double(total) * weights[i] / sum));
    return sizes;
}

void AddGroup(std::vector<EntrySpec>& entries, const std::vector<std::string>& folders,
              const std::vector<std::string>& extensions, ContentKind kind, std::size_t count,
              std::uint64_t total, std::uint64_t seed) {
    const std::vector<std::uint64_t> sizes = SpreadSizes(count, total, seed);
    for (std::size_t i = 0; i < count; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "F%03zu%s", i, extensions[i % extensions.size()].c_str());
        entries.push_back({folders[i % folders.size()] + name, kind, sizes[i], seed * 1000 + i});
    }
}

// A program package: about 450 files, 63 MB unpacked, two thirds of that in compressed form.
std::vector<EntrySpec> TypicalPackage() {
    std::vector<EntrySpec> entries;
    entries.push_back({"MORVTYP.exe", ContentKind::Binary, 6 * kMiB, 1});
    AddGroup(entries, {"Bin/", "Bin/Plugin/", ""}, {".dll", ".ocx", ".dll"}, ContentKind::Binary,
             119, 15 * kMiB, 2);
    AddGroup(entries, {"Immagini/", "Setup/", "Immagini/Icone/"}, {".jpg", ".cab", ".png"},
             ContentKind::Random, 90, 26 * kMiB, 3);
    AddGroup(entries, {"Report/", "Sql/", "Docs/", "Report/Fiscale/"},
             {".rpt", ".sql", ".txt", ".xml"}, ContentKind::Text, 240, 13 * kMiB, 4);
    return entries;
}

// The next release of the typical package: its program and three of its data files changed,
// the same sizes, everything else as it was.
std::vector<EntrySpec> TypicalNextRelease() {
    std::vector<EntrySpec> entries = TypicalPackage();
    int data = 0;
    for (EntrySpec& entry : entries) {
        const bool program = entry.name == "MORVTYP.exe";
        const bool dataFile = entry.kind == ContentKind::Text && entry.name.starts_with("Sql/") &&
                              data < 3;
        if (dataFile) ++data;
        if (program || dataFile) entry.seed += 7777777;
    }
    return entries;
}

// A big package: a few large files, some above any bound an extractor may keep in memory,
// one just below such a bound.
std::vector<EntrySpec> BigPackage() {
    std::vector<EntrySpec> entries = {
        {"Dati/archivio.cab", ContentKind::Random, 180 * kMiB, 11},
        {"Dati/filmato.bin", ContentKind::Random, 116 * kMiB, 12},
        {"Bin/motore.dll", ContentKind::Binary, 72 * kMiB, 13},
        {"Dati/storico.dat", ContentKind::Text, 48 * kMiB, 14},
        {"Setup/runtime.cab", ContentKind::Random, 31 * kMiB, 15},
    };
    AddGroup(entries, {"Bin/", "Report/"}, {".dll", ".rpt"}, ContentKind::Binary, 20,
             12 * kMiB, 16);
    return entries;
}

// 5,000 small files of 1 to 8 KB, 20 folders of 10 subfolders of 25 files.
std::vector<EntrySpec> SmallFiles() {
    std::vector<EntrySpec> entries;
    Prng prng(21);
    for (int top = 0; top < 20; ++top) {
        for (int sub = 0; sub < 10; ++sub) {
            for (int file = 0; file < 25; ++file) {
                const std::uint64_t pick = prng.Below(10);
                const ContentKind kind = pick < 7   ? ContentKind::Text
                                         : pick < 9 ? ContentKind::Binary
                                                    : ContentKind::Random;
                char name[64];
                std::snprintf(name, sizeof name, "Moduli/M%02d/S%d/F%02d%s", top, sub, file,
                              kind == ContentKind::Text ? ".txt" : ".bin");
                entries.push_back({name, kind, 1024 + prng.Below(7 * 1024 + 1), prng.Next()});
            }
        }
    }
    return entries;
}

// One tiny file: what the drivers cost before any real work, for the peak-memory baseline.
std::vector<EntrySpec> IdlePackage() { return {{"vuoto.txt", ContentKind::Text, 16, 31}}; }

struct SourceState {
    ContentStream stream;
    std::uint64_t size;
    std::uint64_t done = 0;
    zip_error_t error;
};

zip_int64_t GeneratedSource(void* userdata, void* data, zip_uint64_t length,
                            zip_source_cmd_t command) {
    auto* state = static_cast<SourceState*>(userdata);
    switch (command) {
        case ZIP_SOURCE_OPEN:
            state->stream.Reset();
            state->done = 0;
            return 0;
        case ZIP_SOURCE_READ: {
            const std::uint64_t take = std::min<std::uint64_t>(length, state->size - state->done);
            state->stream.Fill(static_cast<std::uint8_t*>(data), take);
            state->done += take;
            return zip_int64_t(take);
        }
        case ZIP_SOURCE_CLOSE:
            return 0;
        case ZIP_SOURCE_STAT: {
            auto* st = static_cast<zip_stat_t*>(data);
            zip_stat_init(st);
            st->size = state->size;
            st->mtime = kEntryTime;
            st->valid |= ZIP_STAT_SIZE | ZIP_STAT_MTIME;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&state->error, data, length);
        case ZIP_SOURCE_FREE:
            zip_error_fini(&state->error);
            delete state;
            return 0;
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ,
                                                  ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                  ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
        default:
            zip_error_set(&state->error, ZIP_ER_OPNOTSUPP, 0);
            return -1;
    }
}

bool Fail(const char* what, const std::string& path, zip_t* archive) {
    std::fprintf(stderr, "morvane-make-archives: %s %s: %s\n", what, path.c_str(),
                 archive ? zip_strerror(archive) : "");
    if (archive) zip_discard(archive);
    return false;
}

bool WriteArchive(const std::filesystem::path& path, const std::vector<EntrySpec>& entries) {
    const std::string partial = path.string() + ".part";
    int code = 0;
    zip_t* archive = zip_open(partial.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!archive) return Fail("cannot create", partial, nullptr);

    // Folder entries first, as the zip command line writes them.
    std::set<std::string> folders;
    for (const EntrySpec& entry : entries)
        for (std::size_t slash = entry.name.find('/'); slash != std::string::npos;
             slash = entry.name.find('/', slash + 1))
            folders.insert(entry.name.substr(0, slash + 1));
    for (const std::string& folder : folders) {
        const zip_int64_t index = zip_dir_add(archive, folder.c_str(), ZIP_FL_ENC_UTF_8);
        if (index < 0) return Fail("cannot add", folder, archive);
        zip_file_set_mtime(archive, zip_uint64_t(index), kEntryTime, 0);
    }
    for (const EntrySpec& entry : entries) {
        auto* state = new SourceState{ContentStream(entry.kind, entry.seed), entry.size, 0, {}};
        zip_error_init(&state->error);
        zip_source_t* source = zip_source_function(archive, GeneratedSource, state);
        if (!source) {
            delete state;
            return Fail("cannot make a source for", entry.name, archive);
        }
        const zip_int64_t index = zip_file_add(archive, entry.name.c_str(), source,
                                               ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
        if (index < 0) {
            zip_source_free(source);
            return Fail("cannot add", entry.name, archive);
        }
        zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_DEFLATE, 6);
    }
    if (zip_close(archive) != 0) return Fail("cannot write", partial, archive);
    std::filesystem::rename(partial, path);

    std::uint64_t unpacked = 0;
    for (const EntrySpec& entry : entries) unpacked += entry.size;
    std::printf("%s: %zu files, %.1f MB unpacked, %.1f MB compressed\n", path.c_str(),
                entries.size(), double(unpacked) / 1e6,
                double(std::filesystem::file_size(path)) / 1e6);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: morvane-make-archives OUTDIR [typical|typical-next|big|small|idle]...\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::filesystem::create_directories(folder);
    std::vector<std::string> names;
    for (int i = 2; i < argc; ++i) names.push_back(argv[i]);
    if (names.empty()) names = {"typical", "big", "small", "idle"};

    for (const std::string& name : names) {
        std::vector<EntrySpec> entries;
        if (name == "typical") entries = TypicalPackage();
        else if (name == "typical-next") entries = TypicalNextRelease();
        else if (name == "big") entries = BigPackage();
        else if (name == "small") entries = SmallFiles();
        else if (name == "idle") entries = IdlePackage();
        else {
            std::fprintf(stderr, "morvane-make-archives: no archive called %s\n", name.c_str());
            return 2;
        }
        if (!WriteArchive(folder / (name + ".zip"), entries)) return 1;
    }
    return 0;
}
