// A deterministic corpus of truncated, damaged and random files fed to the
// reader (and some of them to the writer) under the sanitizers: nothing may
// read outside the file or crash. The same entry serves the libFuzzer target.
#include "TestFiles.h"
#include "foundation/ElfRes.h"
#include "fuzz/ExerciseImage.h"

#include <elf.h>

#include <chrono>
#include <cstring>
#include <random>

using kvElfRes::Image;
using kvElfRes::ResName;

namespace {

// Copies the fixture library, writes three resources into it (a named type with a numbered id, a
// named type with a named id, and a numbered pair whose data is 100 bytes of 0xAB) and answers the
// packed file's bytes. Each test that damages files starts from this seed, and the 100-byte
// resource is the one the name-moving test finds by its size.
std::vector<uint8_t> PackedFixture(const TempFolder& dir) {
    const fs::path lib = dir / "seed.so";
    fs::copy_file(KV_FIXTURE_LIB, lib);
    std::vector<kvElfRes::Resource> resources = {
        {ResName::Name("XPLL"), ResName::Number(1001), Bytes("<a/>")},
        {ResName::Name("PNG_"), ResName::Name("NAMED"), Bytes("png")},
        {ResName::Number(3), ResName::Number(2), std::vector<uint8_t>(100, 0xAB)},
    };
    EXPECT_EQ(kvElfRes::WriteResources(lib, resources), eNoErr);
    return ReadBytes(lib);
}

// Offsets worth damaging: the ELF header, the section table and the
// resource section.
std::vector<std::pair<size_t, size_t>> HotRanges(const std::vector<uint8_t>& file) {
    // The file must hold at least a whole ELF header. It is the packed seed, so the header and
    // section table are read without further checks.
    Elf64_Ehdr h;
    std::memcpy(&h, file.data(), sizeof h);
    std::vector<std::pair<size_t, size_t>> ranges = {{0, sizeof h}};
    // Pairs are (start, length). This one runs from the section table to the end of the file, so
    // bytes that follow the table are damaged too.
    ranges.emplace_back(h.e_shoff, file.size() - h.e_shoff);
    for (size_t i = 0; i < h.e_shnum; ++i) {
        Elf64_Shdr s;
        std::memcpy(&s, &file[h.e_shoff + i * sizeof s], sizeof s);
        // Sections of type PROGBITS with no flags set are not loaded, and the resource section is
        // among them. Only sections lying wholly inside the file are kept, so every range starts
        // inside the seed.
        if (s.sh_type == SHT_PROGBITS && s.sh_flags == 0 && s.sh_offset + s.sh_size <= file.size())
            ranges.emplace_back(s.sh_offset, s.sh_size);
    }
    return ranges;
}

} // namespace

TEST(ElfResourceCorpus, TruncatedFilesNeverCrash) {
    TempFolder dir;
    const auto file = PackedFixture(dir);
    ASSERT_GT(ExerciseImage(file.data(), file.size()), 0u) << "the seed must parse";
    Elf64_Ehdr h;
    std::memcpy(&h, file.data(), sizeof h);
    // Every length through the header and the tail (resource section and
    // section table), a sample of lengths in between.
    const size_t tail = file.size() > 4096 ? file.size() - 4096 : 0;
    for (size_t length = 0; length < file.size(); ++length) {
        if (length > 256 && length < tail && length % 97 != 0)
            continue;
        std::vector<uint8_t> cut(file.begin(), file.begin() + static_cast<long>(length));
        ExerciseImage(cut.data(), cut.size());
        std::unique_ptr<Image> image;
        // A cut that ends before the last section header leaves the table incomplete, so opening
        // it must fail. Longer cuts only have to avoid crashing.
        if (length < h.e_shoff + h.e_shnum * sizeof(Elf64_Shdr)) {
            EXPECT_NE(Image::OpenMemory(cut, image), eNoErr) << length;
        }
    }
}

TEST(ElfResourceCorpus, DamagedAndRandomFilesNeverCrash) {
    TempFolder dir;
    const auto seed = PackedFixture(dir);
    const auto hot = HotRanges(seed);
    // A fixed seed makes the damaged files the same on every run, so a failure repeats.
    std::mt19937 random(20261210);
    // Answers a value in [0, n-1]. The argument must be positive, which the callers ensure: the
    // header range keeps hot non-empty, and range lengths are clamped to at least 1.
    auto below = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random); };

    int written = 0;
    for (int round = 0; round < 2000; ++round) {
        std::vector<uint8_t> file = seed;
        const size_t flips = 1 + below(8);
        for (size_t f = 0; f < flips; ++f) {
            const auto& range = hot[below(hot.size())];
            // A range of length 0 is clamped to 1. That can name the byte just past the file,
            // which the next check skips.
            const size_t at = range.first + below(std::max<size_t>(range.second, 1));
            if (at >= file.size())
                continue;
            // Four kinds of damage: a random byte, one flipped bit, all ones, or zero.
            switch (below(4)) {
            case 0:
                file[at] = static_cast<uint8_t>(random());
                break;
            case 1:
                file[at] ^= static_cast<uint8_t>(1u << below(8));
                break;
            case 2:
                file[at] = 0xFF;
                break;
            default:
                file[at] = 0;
                break;
            }
        }
        ExerciseImage(file.data(), file.size());

        // Some damaged files that still parse go through the writer too; a
        // file it accepts must read back what was written.
        std::unique_ptr<Image> image;
        // Only every 25th round, 80 in all, and only a file the reader still opens goes on to the
        // writer.
        if (round % 25 == 0 && Image::OpenMemory(file, image) == eNoErr) {
            const fs::path p = dir / "damaged";
            WriteBytes(p, file);
            const std::vector<kvElfRes::Resource> set = {
                {ResName::Name("NEW_"), ResName::Number(1), Bytes("fresh")}};
            // The writer may refuse a damaged file. Only an accepted one is counted, and it must
            // read back the new resource unchanged.
            if (kvElfRes::WriteResources(p, set) == eNoErr) {
                ++written;
                std::unique_ptr<Image> back;
                ASSERT_EQ(Image::OpenFile(p, back), eNoErr) << round;
                const auto* r = back->Find(ResName::Name("NEW_"), ResName::Number(1));
                ASSERT_NE(r, nullptr) << round;
                EXPECT_EQ(std::string(reinterpret_cast<const char*>(back->Data(*r)), r->size),
                          "fresh");
            }
        }
    }
    // At least one damaged file must pass through the writer, or the read-back checks above never
    // ran.
    EXPECT_GT(written, 0);

    // Random bytes behind a valid ELF identification.
    for (int round = 0; round < 2000; ++round) {
        // Lengths run from 0 to 511 bytes. Files of 16 bytes or more take the seed's ELF
        // identification, so they are read as ELF past the first check.
        std::vector<uint8_t> file(below(512));
        for (auto& b : file)
            b = static_cast<uint8_t>(random());
        if (file.size() >= 16)
            std::memcpy(file.data(), seed.data(), 16);
        ExerciseImage(file.data(), file.size());
    }
}

namespace {

// The packed fixture with its resource section claiming `sectionSize` bytes
// and `count` entries; the file is stretched (sparsely: a few kilobytes on
// disk) so that the claimed section lies inside it.
fs::path HostileFile(const TempFolder& dir, const std::string& name, uint64_t sectionSize,
                     uint32_t count) {
    std::vector<uint8_t> file = PackedFixture(dir);
    Elf64_Ehdr h;
    std::memcpy(&h, file.data(), sizeof h);
    Elf64_Shdr names;
    // Section names are looked up through the name-table section that e_shstrndx indexes.
    std::memcpy(&names, &file[h.e_shoff + h.e_shstrndx * sizeof names], sizeof names);
    uint64_t sectionOffset = 0;
    for (size_t i = 0; i < h.e_shnum; ++i) {
        Elf64_Shdr s;
        const size_t at = h.e_shoff + i * sizeof s;
        std::memcpy(&s, &file[at], sizeof s);
        if (std::strcmp(reinterpret_cast<const char*>(&file[names.sh_offset + s.sh_name]),
                        ".kvres") != 0)
            continue;
        sectionOffset = s.sh_offset;
        // Only the .kvres header is rewritten, with the claimed size; every other section header
        // is left as it is.
        s.sh_size = sectionSize;
        std::memcpy(&file[at], &s, sizeof s);
    }
    EXPECT_NE(sectionOffset, 0u);
    // The entry count is the 4 bytes at offset 8 of the section, the same field the name-moving
    // test reads.
    std::memcpy(&file[sectionOffset + 8], &count, 4);
    const fs::path p = dir / name;
    WriteBytes(p, file);
    // Growing the file to the claimed end keeps the claimed section inside it, so the refusal
    // cannot come from a plain bounds check on the file size.
    fs::resize_file(p, sectionOffset + sectionSize);
    return p;
}

} // namespace

TEST(ElfResourceCorpus, ClaimsBeyondWhatAFileCanHoldAreRefusedAtOnce) {
    constexpr uint64_t k4GB = uint64_t(4) << 30;
    const struct {
        const char* name;
        uint64_t sectionSize;
        uint32_t count;
    } cases[] = {
        {"hundred-million-entries", k4GB, 100000000u},
        {"entries-in-a-hole", k4GB, uint32_t(kvElfRes::kMaxResources)},
    };
    for (const auto& c : cases) {
        TempFolder dir;
        const fs::path p = HostileFile(dir, c.name, c.sectionSize, c.count);
        const auto start = std::chrono::steady_clock::now();
        std::unique_ptr<Image> image;
        EXPECT_EQ(Image::OpenFile(p, image), eRMInvalidResContainer) << c.name;
        // The 2 s bound tells an immediate refusal from a walk over the claimed entries.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << c.name;
        // The writer reads none of the claims: a new set replaces them.
        ASSERT_EQ(kvElfRes::WriteResources(p, {}), eNoErr) << c.name;
        EXPECT_EQ(Image::OpenFile(p, image), eNoErr) << c.name;
        EXPECT_LT(fs::file_size(p), c.sectionSize) << c.name;
    }
}

TEST(ElfResourceCorpus, ResourceClaimsAreBoundedByTheFormat) {
    TempFolder dir;
    const fs::path lib = dir / "big.so";
    fs::copy_file(KV_FIXTURE_LIB, lib);
    // The writer refuses what the reader would refuse.
    std::vector<kvElfRes::Resource> many(kvElfRes::kMaxResources + 1);
    for (size_t i = 0; i < many.size(); ++i)
        many[i] = {ResName::Name("T" + std::to_string(i / 65536)),
                   ResName::Number(static_cast<uint16_t>(i)),
                   {}};
    EXPECT_EQ(kvElfRes::WriteResources(lib, many), eFMFileSizeTooBig);
    std::vector<kvElfRes::Resource> huge = {
        {ResName::Number(1), ResName::Number(1),
         std::vector<uint8_t>(kvElfRes::kMaxResourceBytes + 1)}};
    EXPECT_EQ(kvElfRes::WriteResources(lib, huge), eFMFileSizeTooBig);
    // Refused writes must leave the library byte for byte as the fixture was.
    EXPECT_EQ(ReadBytes(lib), ReadBytes(KV_FIXTURE_LIB));
}

TEST(ElfResourceCorpus, NamesAnywhereInTheSectionAreRead) {
    // The writer puts the names together behind the entries; a file whose
    // name lies elsewhere in the section (here: at the end of another
    // resource's bytes, far from the rest) is read the same.
    TempFolder dir;
    std::vector<uint8_t> file = PackedFixture(dir);
    Elf64_Ehdr h;
    std::memcpy(&h, file.data(), sizeof h);
    Elf64_Shdr names;
    std::memcpy(&names, &file[h.e_shoff + h.e_shstrndx * sizeof names], sizeof names);
    uint64_t section = 0;
    for (size_t i = 0; i < h.e_shnum; ++i) {
        Elf64_Shdr s;
        std::memcpy(&s, &file[h.e_shoff + i * sizeof s], sizeof s);
        if (std::strcmp(reinterpret_cast<const char*>(&file[names.sh_offset + s.sh_name]),
                        ".kvres") == 0)
            section = s.sh_offset;
    }
    ASSERT_NE(section, 0u);
    uint32_t count = 0;
    std::memcpy(&count, &file[section + 8], 4);
    const auto field32 = [&](uint64_t at) {
        uint32_t v;
        std::memcpy(&v, &file[section + at], 4);
        return v;
    };
    uint64_t namedEntry = 0, bigData = 0, bigSize = 0;
    for (uint32_t i = 0; i < count; ++i) {
        // Entries start at offset 16 and are 40 bytes each, so entry 2 starts at 96.
        const uint64_t e = 16 + uint64_t(i) * 40;
        // The named entry is the one whose byte at e+1 is non-zero and whose 32-bit name offset at
        // e+12 points at NAMED.
        if (file[section + e + 1] != 0 &&
            std::memcmp(&file[section + field32(e + 12)], "NAMED", 5) == 0)
            namedEntry = e;
        uint64_t size;
        std::memcpy(&size, &file[section + e + 32], 8);
        // The resource with 100 bytes of data is the 0xAB one. Its data offset is the 8 bytes at
        // e+24, and its size is the 8 bytes at e+32.
        if (size == 100)
            std::memcpy(&bigData, &file[section + e + 24], 8);
        bigSize = size == 100 ? size : bigSize;
    }
    ASSERT_NE(namedEntry, 0u);
    ASSERT_EQ(bigSize, 100u);
    // The last five bytes of that resource's data are used. Data starting at 200 gives moved =
    // 295, and bytes 295 to 299 are overwritten with NAMED.
    const uint32_t moved = static_cast<uint32_t>(bigData + bigSize - 5);
    std::memcpy(&file[section + moved], "NAMED", 5);
    // The named entry's name offset is repointed at the moved copy. Its old name bytes stay where
    // they were, unreferenced.
    std::memcpy(&file[section + namedEntry + 12], &moved, 4);
    const fs::path p = dir / "spread.so";
    WriteBytes(p, file);

    std::unique_ptr<Image> image;
    ASSERT_EQ(Image::OpenFile(p, image), eNoErr);
    // The PNG_ resource must still be found by the moved name and return its own data. The other
    // two resources must still be present, even though the 0xAB data now ends in NAMED.
    const kvElfRes::ResourceView* r = image->Find(ResName::Name("PNG_"), ResName::Name("NAMED"));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(image->Data(*r)), r->size), "png");
    EXPECT_NE(image->Find(ResName::Name("XPLL"), ResName::Number(1001)), nullptr);
    EXPECT_NE(image->Find(ResName::Number(3), ResName::Number(2)), nullptr);
}
