// Packages of many entries, which several threads write at once: every file must come out
// with its own bytes and time, and one bad entry must leave the upgrade folder as it was.
#include <gtest/gtest.h>
#include <libdeflate.h>

#include <chrono>
#include <fstream>
#include <set>
#include <stdexcept>

#include "extract/libzip/entry_inflate.h"
#include "extract/libzip/entry_pool.h"
#include "extract/libzip/raw_entry_writer.h"
#include "zip_fixtures.h"

namespace morvane::test {
namespace {

class ParallelExtractionTest : public ExtractionTest {
protected:
    static constexpr int kFiles = 600;
    // Entries that take the other ways through the writers: several pieces of a stored copy,
    // memory from the shared budget, and libzip's streaming beyond the whole-entry limit.
    static constexpr int kLargeStored = 99;
    static constexpr int kLargeDeflated = 301;
    static constexpr int kBeyondWholeLimit = 200;

    static std::string Name(int i) {
        return "Dati/" + std::to_string(i % 12) + "/" + std::to_string(i % 5) + "/f" +
               std::to_string(i) + ".dat";
    }
    // Large content made of one sample block, numbered where it repeats: quick to make, and
    // no two pieces of it alike.
    static std::string Large(std::size_t size, int seed) {
        const std::string block = SampleData(1u << 16, static_cast<std::uint32_t>(seed));
        std::string out;
        out.reserve(size + block.size());
        for (std::size_t n = 0; out.size() < size; ++n) out += std::to_string(n) + block;
        out.resize(size);
        return out;
    }
    static std::string MakeContent(int i) {
        if (i == kLargeStored) return Large(3 * kWriterBuffer + 17, i);
        if (i == kLargeDeflated) return Large(3u << 20, i);
        if (i == kBeyondWholeLimit) return Large(kWholeEntryLimit + 4096, i);
        switch (i % 10) {
            case 0:
                return "";
            case 1:
                return std::string(1, static_cast<char>('a' + i % 26));
            case 7:
                return Large(kWriterBuffer + 1000 + i, i);
            default:
                return SampleData(100 + (37 * i) % 9000, i);
        }
    }
    static constexpr std::uint16_t Method(int i) {
        if (i == kLargeStored) return 0;
        if (i == kLargeDeflated || i == kBeyondWholeLimit) return 8;
        return i % 3 == 0 ? 0 : 8;
    }
    // Odd seconds, one apart from the next entry's, which only the exact time field holds.
    static std::time_t Time(int i) { return 1600000001 + 3 * i; }

    // Deflated once here, so that the archives of every case are only put together.
    static std::string Deflated(const std::string& data) {
        libdeflate_compressor* compressor = libdeflate_alloc_compressor(1);
        std::string out(libdeflate_deflate_compress_bound(compressor, data.size()), '\0');
        out.resize(libdeflate_deflate_compress(compressor, data.data(), data.size(), out.data(),
                                               out.size()));
        libdeflate_free_compressor(compressor);
        return out;
    }

    static RawEntry Entry(int i) {
        const std::string ut = ExtraField(0x5455, "\x01" + Little(Time(i), 4));
        RawEntry e{.name = Name(i),
                   .data = MakeContent(i),
                   .method = Method(i),
                   .centralExtra = ut,
                   .localExtra = ut};
        if (e.method == 8) e.packed = Deflated(e.data);
        return e;
    }

    static const std::vector<RawEntry>& Entries() {
        static const std::vector<RawEntry> entries = [] {
            std::vector<RawEntry> all;
            for (int i = 0; i < kFiles; ++i) all.push_back(Entry(i));
            return all;
        }();
        return entries;
    }
    static const std::string& Content(int i) { return Entries()[static_cast<std::size_t>(i)].data; }

    void InstallOlderTree() {
        for (int i = 0; i < kFiles; i += 2) WriteBytes(upgrade / Name(i), "old " + Name(i));
        WriteBytes(upgrade / "Dati" / "locale.cfg", "a file of the installation only");
    }

    // Read in one piece: the tests compare many megabytes, also under ThreadSanitizer.
    static std::string FileBytes(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        std::string bytes(static_cast<std::size_t>(fs::file_size(file)), '\0');
        in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!in) throw std::runtime_error("cannot read " + file.string());
        return bytes;
    }

    static std::time_t ModificationTime(const fs::path& file) {
        return std::chrono::system_clock::to_time_t(
            std::chrono::file_clock::to_sys(fs::last_write_time(file)));
    }
};

TEST_F(ParallelExtractionTest, EveryFileGetsItsOwnBytesAndTimeFreshAndOverAnOlderTree) {
    // Unpacked and packed together within the budget, beyond a writer's own buffer.
    static_assert((3u << 20) * 2 <= kEntryPoolMemory && (3u << 20) > kWriterBuffer);
    WriteBytes(archive, BuildRawZip({.entries = Entries()}));
    std::uint64_t total = 0;
    for (int i = 0; i < kFiles; ++i) total += Content(i).size();

    for (const bool older : {false, true}) {
        SCOPED_TRACE(older ? "over an older tree" : "into an empty upgrade folder");
        fs::remove_all(upgrade);
        WriteBytes(upgrade / "Uid.set", "\"C001      \"\r\n");
        if (older) InstallOlderTree();
        RecordingCallbacks callbacks;

        const Outcome outcome = RunExtraction(Options(), callbacks);

        ASSERT_EQ(outcome.code, kUnzipOk) << outcome.error;
        int wrong = 0;
        for (int i = 0; i < kFiles && wrong < 5; ++i) {
            const fs::path file = upgrade / Name(i);
            const bool bytesRight = FileBytes(file) == Content(i);
            const bool timeRight = ModificationTime(file) == Time(i);
            EXPECT_TRUE(bytesRight) << Name(i);
            EXPECT_TRUE(timeRight) << Name(i) << ": " << ModificationTime(file);
            wrong += !bytesRight || !timeRight;
        }
        EXPECT_EQ(ReadBytes(upgrade / "Uid.set"), "\"C001      \"\r\n");
        if (older) {
            EXPECT_EQ(ReadBytes(upgrade / "Dati" / "locale.cfg"),
                      "a file of the installation only");
        }
        EXPECT_FALSE(fs::exists(upgrade / ".morvane-staging"));
        // Progress from all the writers adds up to the whole, reported in order.
        ASSERT_FALSE(callbacks.progress.empty());
        EXPECT_EQ(callbacks.progress.back(), std::make_pair(static_cast<std::int64_t>(total),
                                                            static_cast<std::int64_t>(total)));
        for (std::size_t i = 1; i < callbacks.progress.size(); ++i)
            EXPECT_GE(callbacks.progress[i].first, callbacks.progress[i - 1].first);
    }
}

TEST_F(ParallelExtractionTest, ABadEntryStopsTheWritersAndLeavesTheUpgradeFolderAsItWas) {
    const std::string damagedDeflate = std::string(1, '\x07') + std::string(200, '\xff');
    struct Fault {
        int position;
        bool damageData;  // false: a wrong CRC is declared
    };
    struct Case {
        const char* label;
        std::vector<Fault> faults;
        int reported;  // whose name the error carries
    };
    static_assert(Method(0) == 0 && Method(297) == 0 && Method(298) == 8 && Method(451) == 8 &&
                  Method(599) == 8);
    const std::vector<Case> cases{
        {"the first entry's CRC (stored)", {{0, false}}, 0},
        {"a deflated entry's CRC in the middle", {{298, false}}, 298},
        {"a stored entry's CRC in the middle", {{297, false}}, 297},
        {"damaged deflate data at the end", {{599, true}}, 599},
        {"the CRC of the entry libzip streams", {{kBeyondWholeLimit, false}}, kBeyondWholeLimit},
        {"the large deflated entry's CRC", {{kLargeDeflated, false}}, kLargeDeflated},
        {"two bad entries: the earlier one is reported", {{451, true}, {50, false}}, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<RawEntry> entries = Entries();
        for (const Fault& f : c.faults) {
            RawEntry& e = entries[static_cast<std::size_t>(f.position)];
            if (f.damageData)
                e.packed = damagedDeflate;
            else
                e.crc = 0x12345678;
        }
        WriteBytes(archive, BuildRawZip({.entries = entries}));
        fs::remove_all(upgrade);
        WriteBytes(upgrade / "Uid.set", "\"C001      \"\r\n");
        InstallOlderTree();
        const Snapshot before = TakeSnapshot(upgrade);
        const Snapshot outsideBefore = TakeSnapshot(outside);

        const Outcome outcome = RunExtraction(Options());

        EXPECT_EQ(outcome.code, kUnzipBadArchive);
        EXPECT_NE(outcome.error.find("\"" + Name(c.reported) + "\""), std::string::npos)
            << outcome.error;
        EXPECT_EQ(TakeSnapshot(upgrade), before);
        EXPECT_EQ(TakeSnapshot(outside), outsideBefore);
    }
}

}  // namespace
}  // namespace morvane::test
