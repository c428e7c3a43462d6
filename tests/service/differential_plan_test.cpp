#include "service/differential_plan.h"

#include <gtest/gtest.h>

#include <set>

#include "service/byte_ranges.h"
#include "support/zip_fixture.h"

namespace morvane {
namespace {

using test::MakeZipBytes;
using test::ZipFixtureEntry;
using test::ZipFixtureOptions;

ArchiveLayout LayoutOf(const std::string& bytes) {
    std::string why;
    const auto end = ParseZipEnd(bytes, bytes.size(), why);
    EXPECT_TRUE(end) << why;
    if (!end) return {};
    auto entries = ParseCentralDirectory(
        std::string_view(bytes).substr(end->directoryOffset, end->directorySize), end->entryCount,
        why);
    EXPECT_TRUE(entries) << why;
    return ArchiveLayout{bytes.size(), *end, entries.value_or(std::vector<ZipEntryRecord>{})};
}

BaseReader ReaderOf(const std::string& bytes) {
    return [&bytes](std::uint64_t offset, std::uint64_t length) -> std::optional<std::string> {
        if (offset > bytes.size() || length > bytes.size() - offset) return std::nullopt;
        return bytes.substr(offset, length);
    };
}

// The archive as the plan makes it: the copies from base, the fetches from the server's bytes.
std::string Rebuild(const DifferentialPlan& plan, const std::string& base,
                    const std::string& target) {
    std::string out(target.size(), '\0');
    std::vector<bool> set(target.size(), false);
    for (const CopyPiece& c : plan.copies)
        for (std::uint64_t i = 0; i < c.length; ++i) {
            EXPECT_FALSE(set[c.first + i]) << "byte " << c.first + i << " twice";
            out[c.first + i] = base[c.baseFirst + i];
            set[c.first + i] = true;
        }
    for (const ByteSpan& f : plan.fetches)
        for (std::uint64_t i = 0; i < f.length; ++i) {
            EXPECT_FALSE(set[f.first + i]) << "byte " << f.first + i << " twice";
            out[f.first + i] = target[f.first + i];
            set[f.first + i] = true;
        }
    for (std::size_t i = 0; i < set.size(); ++i)
        if (!set[i]) {
            ADD_FAILURE() << "byte " << i << " neither copied nor fetched";
            break;
        }
    return out;
}

// The names whose data bytes are fetched.
std::set<std::string> FetchedData(const DifferentialPlan& plan, const ArchiveLayout& target,
                                  const std::string& bytes) {
    ByteRanges fetched;
    for (const ByteSpan& f : plan.fetches) fetched.Add(f);
    std::set<std::string> names;
    for (const ZipEntryRecord& e : target.entries) {
        const auto header = ParseLocalHeader(std::string_view(bytes).substr(e.localOffset));
        const std::uint64_t data = e.localOffset + header->Length();
        if (e.compressedSize > 0 && fetched.Contains(data, e.compressedSize)) names.insert(e.name);
    }
    return names;
}

std::string Noise(std::size_t n, unsigned seed) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        s[i] = char(seed >> 16);
    }
    return s;
}

const ZipFixtureEntry kProgram{"PROG.exe", Noise(5000, 1)};
const ZipFixtureEntry kData{"data/tables.dat", Noise(3000, 2)};
const ZipFixtureEntry kReport{"report.rpt", Noise(4000, 3)};

ZipFixtureEntry Changed(ZipFixtureEntry e, unsigned seed) {
    e.data = Noise(e.data.size(), seed);
    return e;
}

struct PlanCase {
    const char* name;
    std::vector<ZipFixtureEntry> base;
    std::vector<ZipFixtureEntry> target;
    ZipFixtureOptions targetOptions;
    std::set<std::string> fetched;  // entries whose data is fetched
    std::size_t headerChecks;       // local headers fetched because the directory does not give them
};

void PrintTo(const PlanCase& c, std::ostream* out) { *out << c.name; }

std::vector<PlanCase> PlanCases() {
    ZipFixtureEntry unixExtra = kData;  // Info-ZIP: a longer extended timestamp locally
    unixExtra.localExtra = std::string("UT\x09\x00\x03\x01\x02\x03\x04\x05\x06\x07\x08", 13);
    unixExtra.centralExtra = std::string("UT\x05\x00\x03\x01\x02\x03\x04", 9);
    ZipFixtureEntry sameExtra = kData;
    sameExtra.localExtra = sameExtra.centralExtra = std::string("\x99\x99\x02\x00zz", 6);
    ZipFixtureEntry streamed = kReport;  // sizes left to the descriptor
    streamed.descriptor = true;
    streamed.sizesInLocalHeader = false;
    ZipFixtureEntry described = kReport;  // sizes in both places
    described.descriptor = true;
    ZipFixtureEntry describedNoSig = described;
    describedNoSig.descriptorSignature = false;
    ZipFixtureEntry later = kProgram;
    later.time = 0x6001;
    ZipFixtureEntry renamed = kProgram;
    renamed.name = "PROG2.exe";
    return {
        {"the same archive", {kProgram, kData, kReport}, {kProgram, kData, kReport}, {}, {}, 0},
        {"one entry changed", {kProgram, kData, kReport},
         {Changed(kProgram, 9), kData, kReport}, {}, {"PROG.exe"}, 0},
        {"an entry added before the others", {kData, kReport},
         {kProgram, kData, kReport}, {}, {"PROG.exe"}, 0},
        {"entries in another order", {kReport, kProgram, kData},
         {kProgram, kData, kReport}, {}, {}, 0},
        {"an entry removed", {kProgram, kData, kReport}, {kProgram, kReport}, {}, {}, 0},
        {"a new time on the same bytes", {kProgram, kData}, {later, kData}, {}, {"PROG.exe"}, 0},
        {"a renamed entry", {kProgram, kData}, {renamed, kData}, {}, {"PROG2.exe"}, 0},
        {"a local extra field unlike the central one", {kProgram, unixExtra},
         {Changed(kProgram, 9), unixExtra}, {}, {"PROG.exe"}, 1},
        {"a local extra field as the central one", {kProgram, sameExtra},
         {Changed(kProgram, 9), sameExtra}, {}, {"PROG.exe"}, 0},
        {"sizes left to a data descriptor", {kProgram, streamed},
         {Changed(kProgram, 9), streamed}, {}, {"PROG.exe"}, 1},
        {"a data descriptor with its signature", {kProgram, described},
         {Changed(kProgram, 9), described}, {}, {"PROG.exe"}, 0},
        {"a data descriptor without its signature", {kProgram, describedNoSig},
         {Changed(kProgram, 9), describedNoSig}, {}, {"PROG.exe"}, 0},
        {"Zip64 end records and a comment", {kProgram, kData, kReport},
         {Changed(kData, 7), kProgram, kReport}, {"", "release 2", true}, {"data/tables.dat"}, 0},
        {"an entry held twice in the previous archive", {kProgram, kData, kProgram},
         {kProgram, kData}, {}, {"PROG.exe"}, 0},
        {"a previous archive with nothing in common", {kReport},
         {Changed(kProgram, 4), Changed(kData, 5)}, {}, {"PROG.exe", "data/tables.dat"}, 0},
    };
}

class DifferentialPlanTest : public ::testing::TestWithParam<PlanCase> {};

// Whatever the plan, the bytes it copies and fetches make the server's archive exactly, and
// only the entries that differ are fetched.
TEST_P(DifferentialPlanTest, RebuildsTheNewArchiveFetchingOnlyWhatChanged) {
    const PlanCase& c = GetParam();
    const std::string base = MakeZipBytes(c.base);
    const std::string target = MakeZipBytes(c.target, c.targetOptions);
    const ArchiveLayout targetLayout = LayoutOf(target);
    std::string why;
    const auto plan = PlanDifferential(targetLayout, LayoutOf(base), ReaderOf(base), why);
    ASSERT_TRUE(plan) << why;
    EXPECT_EQ(Rebuild(*plan, base, target), target);
    EXPECT_EQ(FetchedData(*plan, targetLayout, target), c.fetched);
    EXPECT_EQ(plan->checks.size(), c.headerChecks);
    for (const HeaderCheck& check : plan->checks)
        EXPECT_TRUE(HeaderCheckHolds(check, targetLayout.entries[check.entry],
                                     target.substr(check.first, check.length)));
    // The directory and the end records always come from the server.
    ByteRanges fetched;
    for (const ByteSpan& f : plan->fetches) fetched.Add(f);
    EXPECT_TRUE(fetched.Contains(targetLayout.end.directoryOffset,
                                 target.size() - targetLayout.end.directoryOffset));
}

INSTANTIATE_TEST_SUITE_P(Cases, DifferentialPlanTest, ::testing::ValuesIn(PlanCases()));

// A copy on the word of the previous archive would be wrong here: its local header or its
// descriptor are not what the new directory gives, so those bytes are fetched.
TEST(DifferentialPlanFaultsTest, FetchesWhatThePreviousArchiveHoldsOtherwise) {
    const std::string target = MakeZipBytes({kProgram, kData});
    std::string base = target;
    // The previous archive's local header of PROG.exe says version 20 where the directory says 10.
    base[4] = 20;
    const ArchiveLayout targetLayout = LayoutOf(target);
    std::string why;
    const auto plan = PlanDifferential(targetLayout, LayoutOf(base), ReaderOf(base), why);
    ASSERT_TRUE(plan) << why;
    EXPECT_EQ(Rebuild(*plan, base, target), target);
    ASSERT_EQ(plan->checks.size(), 1u);
    // A fetched header that is longer than the previous one moves the data: the check fails.
    std::string longer = target.substr(plan->checks[0].first, plan->checks[0].length);
    longer[28] = 4;
    EXPECT_FALSE(HeaderCheckHolds(plan->checks[0], targetLayout.entries[0], longer));
}

TEST(DifferentialPlanFaultsTest, RefusesEntriesThatOverlap) {
    std::string target = MakeZipBytes({kProgram, kData});
    const ArchiveLayout good = LayoutOf(target);
    ArchiveLayout overlapping = good;
    overlapping.entries[1].localOffset = 10;
    std::string why;
    EXPECT_FALSE(PlanDifferential(overlapping, good, ReaderOf(target), why));
    EXPECT_FALSE(why.empty());
}

TEST(ByteRangesTest, AddsMergesAndFindsWhatIsMissing) {
    ByteRanges r;
    r.Add(10, 5);   // 10-14
    r.Add(20, 5);   // 20-24
    r.Add(15, 5);   // touches both: 10-24
    r.Add(40, 10);  // 40-49
    EXPECT_EQ(r.Spans(), (std::vector<ByteSpan>{{10, 15}, {40, 10}}));
    EXPECT_TRUE(r.Contains(12, 10));
    EXPECT_FALSE(r.Contains(20, 10));
    EXPECT_EQ(r.Missing({{0, 60}}), (std::vector<ByteSpan>{{0, 10}, {25, 15}, {50, 10}}));
    EXPECT_EQ(r.Missing({{11, 3}, {45, 2}}), std::vector<ByteSpan>{});
    EXPECT_EQ(r.Bytes(), 25u);
    EXPECT_EQ(MergeSpans({{100, 10}, {0, 10}, {12, 3}, {300, 1}}, 5),
              (std::vector<ByteSpan>{{0, 15}, {100, 10}, {300, 1}}));
    EXPECT_EQ(RangeHeaderOf({{0, 15}, {100, 10}}), "bytes=0-14,100-109");
}

}  // namespace
}  // namespace morvane
