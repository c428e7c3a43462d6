// Deflate64 entries (method 9), as Windows' compressed folders and 7-Zip write them: the
// decoder on streams written here by hand, reaching every length and distance the format
// allows, and on damaged ones; the extraction of 7-Zip's own archive and of damaged copies of
// it, which must leave the installation as it was.

#include <gtest/gtest.h>
#include <libdeflate.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "deflate64_fixtures.h"
#include "extract/libzip/archive_layout.h"
#include "extract/libzip/deflate64_inflater.h"
#include "zip_fixtures.h"

namespace morvane::test {
namespace {

using Result = Deflate64Inflater::Result;

constexpr std::uint16_t kDeflate64 = 9;

// A Deflate64 stream written bit by bit: stored blocks and blocks of the fixed code, with the
// bytes they stand for kept beside them.
class StreamWriter {
public:
    // count bits of value, the lowest first.
    void Bits(std::uint32_t value, int count) {
        // Plain numbers go lowest bit first: block headers, stored lengths and the extra bits
        // after a length or distance code. Huffman codes go the other way round, through Code.
        for (int i = 0; i < count; ++i) Bit((value >> i) & 1);
    }
    // A Huffman code of length bits, its top bit first.
    void Code(std::uint32_t code, int length) {
        for (int i = length - 1; i >= 0; --i) Bit((code >> i) & 1);
    }
    // Splits data into blocks of at most 65535 bytes, the most a 16-bit length can declare: 150000
    // bytes become 65535, 65535 and 18930. The loop tests at its end, so empty data still gives
    // one block, of length 0.
    void Stored(const std::string& data, bool last) {
        std::size_t done = 0;
        do {
            const std::size_t n = std::min<std::size_t>(data.size() - done, 65535);
            // Only the piece that reaches the end of data may carry the last flag; set on an
            // earlier one it would make a decoder stop there.
            const bool final = last && done + n == data.size();
            Bits(final ? 1 : 0, 1);
            Bits(0, 2);
            // The length of a stored block starts on a byte boundary. After the three header bits
            // of a fresh stream m_used is 3, so five zero bits fill the byte.
            if (m_used != 0) Bits(0, 8 - m_used);
            Bits(static_cast<std::uint32_t>(n), 16);
            // The length again with its bits inverted, which a decoder checks against the first:
            // 10 is followed by 0xFFF5.
            Bits(static_cast<std::uint32_t>(~n & 0xFFFF), 16);
            for (std::size_t i = 0; i < n; ++i) Bits(static_cast<unsigned char>(data[done + i]), 8);
            expected += data.substr(done, n);
            done += n;
        } while (done < data.size());
    }
    // Writes only the three header bits, type 1 being the fixed code. The caller adds the symbols
    // and closes the block with EndBlock.
    void BeginFixed(bool last) {
        Bits(last ? 1 : 0, 1);
        Bits(1, 2);
    }
    // A symbol of the fixed literal and length code.
    void Symbol(unsigned s) {
        // The fixed code gives each range of symbols its own code length. 'a' (97) is 0x30 + 97 =
        // 0x91 in 8 bits, 256 is seven zero bits, and 286 becomes 0xC6 in 8 bits.
        if (s < 144)
            Code(0x30 + s, 8);
        else if (s < 256)
            Code(0x190 + (s - 144), 9);
        else if (s < 280)
            Code(s - 256, 7);
        else
            Code(0xC0 + (s - 280), 8);
    }
    void Literals(const std::string& text) {
        // The cast keeps bytes from 0x80 up positive where char is signed: \xff has to be symbol
        // 255.
        for (char c : text) Symbol(static_cast<unsigned char>(c));
        expected += text;
    }
    // length bytes from distance back; with longCode the length goes in code 285, which
    // Deflate64 gives 16 extra bits, whatever its size.
    void Match(std::size_t length, std::size_t distance, bool longCode = false) {
        // The shortest length of codes 257 to 284, with the number of extra bits of each in
        // kExtra. The last one covers 227 to 258, so a length of 258 is 227 + 31 here and needs no
        // code 285.
        static const unsigned kBase[] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19, 23,
                                         27, 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227};
        static const int kExtra[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                     2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
        if (longCode || length > 258) {
            Symbol(285);
            // Code 285 counts from 3, so its 16 bits reach 3 + 65535 = 65538.
            Bits(static_cast<std::uint32_t>(length - 3), 16);
        } else {
            // Looks down from the longest code for the first whose base is not above length. A
            // length of 20 stops at base 19, code 269, with 1 in two extra bits. The length must
            // be at least 3, the smallest base.
            int c = 27;
            while (kBase[c] > length) --c;
            Symbol(257 + static_cast<unsigned>(c));
            Bits(static_cast<std::uint32_t>(length - kBase[c]), kExtra[c]);
        }
        // The same search over the 32 distance codes. Distance 40000 stops at code 30, whose base
        // is 32769, and leaves 7231 for 14 extra bits.
        int d = 31;
        while (DistanceBase(d) > distance) --d;
        Code(static_cast<std::uint32_t>(d), 5);
        Bits(static_cast<std::uint32_t>(distance - DistanceBase(d)), d < 4 ? 0 : d / 2 - 1);
        // Byte by byte, since a match longer than its distance reads bytes it has just written:
        // "ab" with distance 2 goes on as "abab".
        for (std::size_t i = 0; i < length; ++i) expected += expected[expected.size() - distance];
    }
    void EndBlock() { Symbol(256); }
    // Fills the last byte with zero bits, because a stream is handed over in whole bytes. It adds
    // no end code and no last block, so a stream can also be left unfinished on purpose.
    std::string Finish() {
        if (m_used != 0) Bits(0, 8 - m_used);
        return m_bytes;
    }

    // What a decoder should give back. Stored, Literals and Match add to it; Bits, Code and Symbol
    // do not, so a stream made with those alone leaves it behind.
    std::string expected;

private:
    // Codes 0 to 3 stand for distances 1 to 4. From there two codes share each number of extra
    // bits: 4 and 5 start at 5 and 7 with one bit, 30 and 31 at 32769 and 49153 with 14. Code 31
    // thus ends at 49153 + 16383 = 65536.
    static std::size_t DistanceBase(int d) {
        if (d < 4) return static_cast<std::size_t>(d) + 1;
        const int extra = d / 2 - 1;
        return (std::size_t{2} + (d & 1)) << extra | 1;
    }
    void Bit(std::uint32_t bit) {
        // A new byte is begun only when a bit is there to go into it, so a stream that ends on a
        // boundary has no empty byte after it.
        if (m_used == 0) m_bytes += '\0';
        m_bytes.back() = static_cast<char>(m_bytes.back() | (bit << m_used));
        m_used = (m_used + 1) % 8;
    }

    std::string m_bytes;
    // Bits taken in the last byte of m_bytes, 0 to 7. Zero means that the next bit opens a new
    // byte, not that the last one is empty.
    int m_used = 0;
};

// Hands out the stream piece by piece, each piece at most `piece` bytes.
class StringSource final : public Deflate64Inflater::Source {
public:
    StringSource(std::string data, std::size_t piece) : m_data(std::move(data)), m_piece(piece) {}
    // Returns the number of bytes copied, 0 once the data has run out and -1 for a failed read.
    // The inflater has to tell the last two apart: a cut stream is not a read error.
    std::ptrdiff_t Read(unsigned char* buffer, std::size_t size) override {
        if (m_failAfter && m_at >= *m_failAfter) return -1;
        const std::size_t n = std::min({size, m_piece, m_data.size() - m_at});
        std::copy_n(m_data.data() + m_at, n, buffer);
        m_at += n;
        return static_cast<std::ptrdiff_t>(n);
    }
    // Once this many bytes have been handed out, the next Read fails. It is looked at between
    // reads, so a piece may run past it.
    std::optional<std::size_t> m_failAfter;

private:
    std::string m_data;
    std::size_t m_piece;
    std::size_t m_at = 0;
};

class StringSink final : public Deflate64Inflater::Sink {
public:
    bool Write(const unsigned char* data, std::size_t size) override {
        // Counted before the refusal, so the refused call is included: with refuseAfter at 1 the
        // first write is kept, the second refused, and writes ends at 2.
        ++writes;
        if (refuseAfter && writes > *refuseAfter) return false;
        out.append(reinterpret_cast<const char*>(data), size);
        return true;
    }
    std::string out;
    int writes = 0;
    std::optional<int> refuseAfter;
};

struct StreamCase {
    const char* label;
    std::string stream;
    std::string expected;
};

// The tests of damaged streams and of early stops take the last case from here. It must stay a
// long one with matches across the window, so add new cases before it.
std::vector<StreamCase> GoodStreams() {
    std::vector<StreamCase> cases;
    auto add = [&](const char* label, StreamWriter& w) {
        std::string stream = w.Finish();
        cases.push_back({label, std::move(stream), w.expected});
    };
    {
        StreamWriter w;
        w.Stored(SampleData(150000, 3), true);  // three stored blocks
        add("stored blocks", w);
    }
    {
        StreamWriter w;
        w.BeginFixed(true);
        // Both code lengths of the literals: \x90 is 144, the first byte with a nine-bit code, and
        // \xff the last.
        w.Literals("Morvane \x01\xff\x90");
        w.EndBlock();
        add("literals of the fixed code", w);
    }
    {
        StreamWriter w;
        w.BeginFixed(true);
        w.EndBlock();
        add("an empty block", w);
    }
    {
        StreamWriter w;
        w.BeginFixed(true);
        w.Literals("ab");
        w.Match(65538, 2);  // the longest match, overlapping itself
        // The shortest length in the long code: its 16 extra bits are all zero.
        w.Match(3, 1, true);
        w.EndBlock();
        add("the longest match", w);
    }
    {
        // The whole window: after 64 KiB of data, matches from distance codes 30 and 31 up to
        // 65536 back, long enough together to go round the decoder's ring several times.
        StreamWriter w;
        w.Stored(SampleData(65536, 4), false);
        w.BeginFixed(false);
        // The distance equals all that has been written so far, so the copy starts at the very
        // first byte. Both the length and the distance have their extra bits all set.
        w.Match(65538, 65536);
        w.Match(300, 49153);
        w.Match(1000, 32769);
        w.Match(258, 40000);
        w.Match(3, 65536, true);
        w.Literals("fine");
        // Six matches of 65000 to 65005 bytes, 60000 to 63885 back: 390015 bytes, nearly six
        // windows.
        for (int i = 0; i < 6; ++i) w.Match(65000 + static_cast<std::size_t>(i), 60000 + 777 * i);
        w.EndBlock();
        // A stored block after a Huffman one: the decoder has to return from single bits to whole
        // bytes.
        w.Stored("coda", true);
        add("matches across the whole window", w);
    }
    return cases;
}

TEST(Deflate64Stream, DecodesEveryLengthAndDistanceTheFormatAllows) {
    Deflate64Inflater inflater;  // one decoder for every stream, as a writer keeps it
    for (const StreamCase& c : GoodStreams()) {
        // Whole, and a byte at a time so that every bit is read across a refill.
        for (std::size_t piece : {std::size_t{1} << 20, std::size_t{1}}) {
            SCOPED_TRACE(std::string(c.label) + ", pieces of " + std::to_string(piece));
            StringSource source(c.stream, piece);
            StringSink sink;
            ASSERT_EQ(inflater.Inflate(source, sink), Result::kDone) << inflater.Reason();
            EXPECT_EQ(sink.out.size(), c.expected.size());
            // Compared as a bool, since EXPECT_EQ would print both strings, hundreds of kilobytes,
            // when they differ. The check above already reports the sizes.
            EXPECT_TRUE(sink.out == c.expected);
        }
    }
}

struct DamagedCase {
    const char* label;
    std::string stream;
    // kDamaged where the stream breaks a rule of the format, kCutShort where it keeps to the rules
    // but ends before its last block does.
    Result result;
    std::string reason;  // part of Reason() for kDamaged
};

std::vector<DamagedCase> DamagedStreams() {
    std::vector<DamagedCase> cases;
    {
        StreamWriter w;
        w.Bits(1, 1);
        w.Bits(3, 2);
        cases.push_back({"block type 3", w.Finish(), Result::kDamaged, "unknown type"});
    }
    {
        StreamWriter w;
        w.Bits(1, 1);
        w.Bits(0, 2);
        w.Bits(0, 5);
        w.Bits(10, 16);
        // The length repeated as it is, where its complement 0xFFF5 belongs. Written by hand
        // because Stored always writes a matching pair; the five zero bits above are its padding.
        w.Bits(10, 16);
        cases.push_back(
            {"stored length check", w.Finish(), Result::kDamaged, "length check fails"});
    }
    {
        StreamWriter w;
        w.BeginFixed(true);
        w.Literals("a");
        w.Match(5, 2);
        w.EndBlock();
        cases.push_back({"match before the first byte", w.Finish(), Result::kDamaged,
                         "before the first byte"});
    }
    {
        StreamWriter w;
        w.BeginFixed(true);
        w.Literals("a");
        // The fixed code has room for 286 and 287, though they stand for no length. The bits are
        // thus a valid code, and only the check on the symbol can refuse it.
        w.Symbol(286);
        cases.push_back(
            {"length symbol 286", w.Finish(), Result::kDamaged, "length code out of range"});
    }
    // Dynamic blocks whose code tables are wrong.
    auto dynamicHeader = [](StreamWriter& w, int lengthCodes) {
        w.Bits(1, 1);
        w.Bits(2, 2);
        w.Bits(0, 5);  // 257 literal and length codes
        w.Bits(0, 5);  // 1 distance code
        // The count is sent less 4 in four bits, so lengthCodes must be from 4 to 19.
        w.Bits(static_cast<std::uint32_t>(lengthCodes - 4), 4);
    };
    {
        StreamWriter w;
        dynamicHeader(w, 19);
        // One bit has room for two codes, not for 19.
        for (int i = 0; i < 19; ++i) w.Bits(1, 3);  // 19 codes of one bit
        cases.push_back({"over-subscribed code lengths", w.Finish(), Result::kDamaged,
                         "code lengths that describe no code"});
    }
    // The code-length code {0: "0", 18: "1"}: 18 with 7 bits writes 11 to 138 zero lengths.
    auto zerosCode = [&](StreamWriter& w) {
        dynamicHeader(w, 4);  // the lengths of 16, 17, 18 and 0
        // The lengths come in the format's own order, 16, 17, 18, 0, but codes are given out by
        // symbol value. So 0 gets the code "0" and 18 gets "1", whatever their order here.
        w.Bits(0, 3);
        w.Bits(0, 3);
        w.Bits(1, 3);
        w.Bits(1, 3);
    };
    {
        StreamWriter w;
        zerosCode(w);
        // The two runs fill the 257 + 1 lengths exactly, so the count itself is right. What is
        // wrong is that symbol 256 has length zero: such a block could never end.
        w.Code(1, 1);
        w.Bits(127, 7);
        w.Code(1, 1);
        w.Bits(109, 7);  // 138 + 120 = 258 zero lengths
        cases.push_back(
            {"no end code", w.Finish(), Result::kDamaged, "a block without its end code"});
    }
    {
        StreamWriter w;
        zerosCode(w);
        w.Code(1, 1);
        w.Bits(127, 7);
        w.Code(1, 1);
        // The first run of 138 fits; the second goes 18 past the 258 lengths the header announced.
        w.Bits(127, 7);  // 276 of 258
        cases.push_back(
            {"lengths past the table", w.Finish(), Result::kDamaged, "run past their table"});
    }
    {
        StreamWriter w;
        dynamicHeader(w, 4);
        w.Bits(1, 3);  // 16: "1"
        w.Bits(0, 3);
        w.Bits(0, 3);
        w.Bits(1, 3);  // 0: "0"
        // Symbol 16 repeats the length before it, three times when its two extra bits are zero.
        // Here it is the first symbol of the table, with nothing to repeat.
        w.Code(1, 1);
        w.Bits(0, 2);
        cases.push_back(
            {"repeat at the start", w.Finish(), Result::kDamaged, "no length before it"});
    }
    // Streams that end too soon.
    cases.push_back({"no data at all", "", Result::kCutShort, ""});
    {
        StreamWriter w;
        w.Stored(SampleData(1000, 5), true);
        std::string stream = w.Finish();
        // The header still declares 1000 bytes, and 990 of them are left.
        stream.resize(stream.size() - 10);
        cases.push_back({"a stored block cut", stream, Result::kCutShort, ""});
    }
    {
        StreamWriter w;
        w.BeginFixed(true);
        w.Literals(SampleData(3000, 6));
        w.EndBlock();
        std::string stream = w.Finish();
        // Half of the stream ends among the literals, long before the end code.
        stream.resize(stream.size() / 2);
        cases.push_back({"a fixed block cut", stream, Result::kCutShort, ""});
    }
    {
        StreamWriter w;
        w.BeginFixed(false);
        w.Literals("not the last block");
        w.EndBlock();
        // The block is complete but not marked last. It takes 3 + 18 * 8 + 7 = 154 bits, so Finish
        // adds six zeros, which read as the header of one more stored block with no length after
        // it.
        cases.push_back({"no last block", w.Finish(), Result::kCutShort, ""});
    }
    return cases;
}

// Each stream is tried whole and byte by byte, since the verdict must not depend on where the
// input is refilled. One inflater serves them all, so a failure also must not change how the next
// stream is judged.
TEST(Deflate64Stream, RefusesDamagedAndCutStreams) {
    Deflate64Inflater inflater;
    for (const DamagedCase& c : DamagedStreams()) {
        for (std::size_t piece : {std::size_t{1} << 20, std::size_t{1}}) {
            SCOPED_TRACE(std::string(c.label) + ", pieces of " + std::to_string(piece));
            StringSource source(c.stream, piece);
            StringSink sink;
            EXPECT_EQ(inflater.Inflate(source, sink), c.result);
            if (c.result == Result::kDamaged) {
                EXPECT_NE(inflater.Reason().find(c.reason), std::string::npos)
                    << inflater.Reason();
            }
        }
    }
    // A damaged stream leaves nothing behind for the next one.
    const StreamCase good = GoodStreams().back();
    // The long stream shows what a failure might leave behind: bits not yet used, or a wrong place
    // in the window its matches reach back through.
    StringSource source(good.stream, 4096);
    StringSink sink;
    ASSERT_EQ(inflater.Inflate(source, sink), Result::kDone);
    EXPECT_TRUE(sink.out == good.expected);
}

TEST(Deflate64Stream, StopsWhenTheSinkRefusesOrTheSourceFails) {
    const StreamCase big = GoodStreams().back();
    Deflate64Inflater inflater;
    {
        StringSource source(big.stream, 1 << 20);
        StringSink sink;
        sink.refuseAfter = 1;
        EXPECT_EQ(inflater.Inflate(source, sink), Result::kStopped);
        EXPECT_EQ(sink.writes, 2);  // nothing more is offered once it refused
        // Holds only because the stream decodes to more than one write; a short stream would be
        // finished before the refusal.
        EXPECT_LT(sink.out.size(), big.expected.size());
    }
    {
        StringSource source(big.stream, 1000);
        // Byte 5000 lies inside the first stored block, so the data is still needed when the read
        // fails. The result must be kReadFailed and not kCutShort, which would blame the archive.
        source.m_failAfter = 5000;
        StringSink sink;
        EXPECT_EQ(inflater.Inflate(source, sink), Result::kReadFailed);
    }
}

// The raw data of one entry of an archive held in memory.
std::string EntryData(const fs::path& archive, const std::string& name, LayoutEntry& entry) {
    ArchiveLayout layout;
    const UnzipError error = ReadArchiveLayout(archive, layout);
    EXPECT_EQ(error.code, kUnzipOk) << error.message;
    const std::string bytes = ReadBytes(archive);
    for (const LayoutEntry& e : layout.entries) {
        if (e.name != name) continue;
        // The first entry of that name is the one taken. The caller gets its layout as well, for
        // the method and the CRC.
        entry = e;
        return bytes.substr(static_cast<std::size_t>(e.dataOffset),
                            static_cast<std::size_t>(e.compressedSize));
    }
    // Marks the test as failed but lets it run on, with empty data and entry left as the caller
    // passed it.
    ADD_FAILURE() << "no entry " << name;
    return {};
}

class Deflate64Extraction : public ExtractionTest {};

TEST_F(Deflate64Extraction, InstallsWhat7ZipWrites) {
    WriteBytes(archive, SevenZipDeflate64Archive());
    LayoutEntry far;
    const std::string stream = EntryData(archive, "Dati/archivio.dat", far);
    // With another method the rest of the test would say nothing about Deflate64, so it stops
    // here.
    ASSERT_EQ(far.method, kDeflate64);
    const std::string content = FarRepeats(kSevenZipFarSize, kSevenZipFarSeed);
    // The stream reaches further back than deflate can: a deflate decoder refuses it.
    {
        libdeflate_decompressor* d = libdeflate_alloc_decompressor();
        std::string out(content.size(), '\0');
        // A check on the archive itself: if plain deflate could read this stream, installing it
        // would not prove that the longer distances are decoded.
        EXPECT_NE(libdeflate_deflate_decompress(d, stream.data(), stream.size(), out.data(),
                                                out.size(), nullptr),
                  LIBDEFLATE_SUCCESS);
        // The check above is an EXPECT, which carries on after a failure; an ASSERT would return
        // and skip this.
        libdeflate_free_decompressor(d);
    }

    const Outcome outcome = RunExtraction(Options());

    ASSERT_EQ(outcome.code, kUnzipOk) << outcome.error;
    EXPECT_TRUE(ReadBytes(upgrade / "Dati" / "archivio.dat") == content);
    EXPECT_EQ(ReadBytes(upgrade / "Leggimi.txt"), kSevenZipText);
    // Turns the file clock's time into seconds since 1970, to compare with kSevenZipTime.
    const auto time = [](const fs::path& p) {
        return std::chrono::system_clock::to_time_t(
            std::chrono::file_clock::to_sys(fs::last_write_time(p)));
    };
    EXPECT_EQ(time(upgrade / "Leggimi.txt"), kSevenZipTime);
    EXPECT_EQ(time(upgrade / "Dati" / "archivio.dat"), kSevenZipTime);
}

TEST_F(Deflate64Extraction, RefusesDamagedEntriesAndWritesNothing) {
    WriteBytes(archive, SevenZipDeflate64Archive());
    LayoutEntry far;
    const std::string stream = EntryData(archive, "Dati/archivio.dat", far);
    const std::string content = FarRepeats(kSevenZipFarSize, kSevenZipFarSeed);
    const std::uint32_t crc = far.crc;
    std::string flipped = stream;
    // Where a flipped bit shows is not known beforehand: as a broken code, a wrong size or a wrong
    // CRC. That case therefore expects only the entry's name in the error.
    flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x10);

    struct Case {
        const char* label;
        // An empty field is one the case leaves undamaged; for packed the good stream is then
        // used.
        std::optional<std::string> packed;
        std::optional<std::uint32_t> crc;
        std::optional<std::uint64_t> size;
        std::string reason;
    };
    // Goes into the expected messages: the larger size gives "it holds 327680 bytes but declares
    // 327681".
    const std::string size = std::to_string(content.size());
    const std::vector<Case> cases{
        {"bad CRC", {}, crc ^ 1, {}, "CRC error"},
        {"data cut in half", stream.substr(0, stream.size() / 2), {}, {},
         "its compressed data ends before its last block"},
        {"data cut before its last byte", stream.substr(0, stream.size() - 1), {}, {},
         "its compressed data ends before its last block"},
        {"size declared larger", {}, {}, content.size() + 1,
         "it holds " + size + " bytes but declares " + std::to_string(content.size() + 1)},
        {"size declared smaller", {}, {}, content.size() - 1,
         "it holds more than the " + std::to_string(content.size() - 1) + " bytes it declares"},
        {"a bit changed inside", flipped, {}, {}, "entry \"Dati/archivio.dat\": "},
    };
    // An installation with a file the package would replace.
    WriteBytes(upgrade / "PKG.exe", "the installed program");
    WriteBytes(outside / "canary.txt", "never touched");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        RawArchive raw;
        // Placed before the damaged entry, so an extraction that put files in place one at a time
        // would already have replaced PKG.exe when it met the damage.
        raw.entries.push_back({.name = "PKG.exe", .data = "the new program"});
        raw.entries.push_back({.name = "Dati/archivio.dat",
                               .data = content,
                               .method = kDeflate64,
                               .packed = c.packed.value_or(stream),
                               .crc = c.crc,
                               .size = c.size});
        WriteBytes(archive, BuildRawZip(raw));
        // Taken after the archive is rewritten, so that a difference can only come from the
        // extraction.
        const Snapshot before = Everything();

        const Outcome outcome = RunExtraction(Options());

        EXPECT_EQ(outcome.code, kUnzipBadArchive) << outcome.error;
        EXPECT_NE(outcome.error.find("entry \"Dati/archivio.dat\": "), std::string::npos)
            << outcome.error;
        EXPECT_NE(outcome.error.find(c.reason), std::string::npos) << outcome.error;
        EXPECT_EQ(Everything(), before);
    }
}

// Enough Deflate64 entries for several writers at once, each decoder used for entry after
// entry, some with their sizes in a data descriptor or a Zip64 field; then the same with one
// damaged entry among them.
TEST_F(Deflate64Extraction, WritesManyEntriesOnSeveralWriters) {
    RawArchive raw;
    std::vector<std::pair<std::string, std::string>> files;
    for (int i = 0; i < 24; ++i) {
        StreamWriter w;
        // At least 70000 bytes, so the match below, 65513 to 65536 back, has data to copy from.
        // Each file has its own length, which would give away entries mixed up between writers.
        w.Stored(SampleData(70000 + 1000 * static_cast<std::size_t>(i), 10 + i), false);
        w.BeginFixed(true);
        w.Match(65538, 65536 - static_cast<std::size_t>(i));
        w.Literals("file " + std::to_string(i));
        w.EndBlock();
        const std::string name = "Bin/part" + std::to_string(i) + ".dll";
        // Zip64 falls on entries 1, 6, 11, 16 and 21 and the data descriptor on each third one
        // from 0, so 6 and 21 have both and 17 neither.
        raw.entries.push_back({.name = name,
                               .data = w.expected,
                               .method = kDeflate64,
                               .packed = w.Finish(),
                               .zip64 = i % 5 == 1,
                               .dataDescriptor = i % 3 == 0});
        files.emplace_back(name, w.expected);
    }
    // Method 8 is plain deflate: the other methods have to work in the same run.
    raw.entries.push_back({.name = "Leggimi.txt", .data = "deflated", .method = 8});
    raw.entries.push_back({.name = "PKG.exe", .data = "stored"});
    WriteBytes(archive, BuildRawZip(raw));

    const Outcome outcome = RunExtraction(Options());

    ASSERT_EQ(outcome.code, kUnzipOk) << outcome.error;
    for (const auto& [name, data] : files) EXPECT_TRUE(ReadBytes(upgrade / name) == data) << name;
    EXPECT_EQ(ReadBytes(upgrade / "Leggimi.txt"), "deflated");

    // A damaged entry late in the archive: none of the others is installed either.
    fs::remove_all(upgrade);
    // Starts again from an empty folder; the files of the good run would otherwise hide whether
    // the damaged one installed something.
    fs::create_directories(upgrade);
    // The loop added its entries in order, so index 17 is part17.dll. Its data stays good and
    // decodes to the end; only the CRC can give it away, while other entries may already be
    // unpacked.
    raw.entries[17].crc = 0x12345678;
    WriteBytes(archive, BuildRawZip(raw));
    const Snapshot before = Everything();
    const Outcome damaged = RunExtraction(Options());
    EXPECT_EQ(damaged.code, kUnzipBadArchive);
    EXPECT_NE(damaged.error.find("\"Bin/part17.dll\": CRC error"), std::string::npos)
        << damaged.error;
    EXPECT_EQ(Everything(), before);
}

}  // namespace
}  // namespace morvane::test
