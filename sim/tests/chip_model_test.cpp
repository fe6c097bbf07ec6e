// The simulated chip's patch download and its model of the tweaks code.
#include "sim/ChipModel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace u2csim;

namespace {

void Send(ChipModel& chip, std::vector<uint8_t> bytes) {
    ASSERT_TRUE(chip.write(bytes.data(), bytes.size()));
}

// Writes X register r := v.
void WriteX(ChipModel& chip, uint16_t r, uint32_t v) {
    Send(chip,
         {static_cast<uint8_t>(r >> 8), 0xAB, static_cast<uint8_t>(r),
          static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)});
}

void WriteMem(ChipModel& chip, uint8_t command, uint16_t a, uint32_t v) {
    Send(chip,
         {static_cast<uint8_t>(a >> 8), command, static_cast<uint8_t>(a),
          static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)});
}

uint32_t ReadMemY(ChipModel& chip, uint16_t a) {
    Send(chip, {static_cast<uint8_t>(a >> 8), 0xB2, static_cast<uint8_t>(a)});
    const auto reply = chip.read(3);
    EXPECT_TRUE(reply);
    return reply ? uint32_t{(*reply)[0]} << 16 | uint32_t{(*reply)[1]} << 8 | (*reply)[2] : 0;
}

// Downloads `words` words (value = index) to `address` through the patch.
void Download(ChipModel& chip, uint16_t address, uint32_t words, uint32_t redirect = 0) {
    if (redirect) {
        WriteX(chip, kPatchIndexRegister, 1);
        WriteX(chip, kPatchCtlRegister, 0x100000 | 0x2000);
        WriteX(chip, 0xFFF6, redirect);
    }
    WriteX(chip, kPatchIndexRegister, 0);
    WriteX(chip, kPatchCtlRegister, 0x100000 | 0x713);
    for (uint32_t done = 0; done < words;) {
        const uint32_t n = std::min<uint32_t>(words - done, 255);
        WriteX(chip, 0xFFF6, address + done);
        Send(chip, {0x00, kDownloadCommand, static_cast<uint8_t>(n)});
        std::vector<uint8_t> data;
        for (uint32_t i = 0; i < n; ++i)
            data.insert(data.end(), {0x00, 0x00, static_cast<uint8_t>(done + i + 1)});
        Send(chip, data);
        done += n;
    }
    // Slots back to unused.
    WriteX(chip, kPatchCtlRegister, 0);
    WriteX(chip, kPatchIndexRegister, 1);
    WriteX(chip, kPatchCtlRegister, 0);
}

TEST(ChipModelDownload, GoesToProgramMemoryOrWhereSlotOneRedirects) {
    ChipModel chip({0x6000, 0x0606});
    Download(chip, 0x300, 3);
    EXPECT_EQ(chip.memoryP(0x300), 1u);
    EXPECT_EQ(chip.memoryP(0x302), 3u);
    EXPECT_EQ(chip.memoryP(0x303), 0u);
    Download(chip, 0x500, 2, kRedirectY);
    EXPECT_EQ(chip.memoryY(0x501), 2u);
    Download(chip, 0x20, 2, kRedirectX);
    EXPECT_EQ(chip.memoryX(0x21), 2u);
    // Without an active slot 0 the command moves nothing: the next group is
    // a command again.
    Send(chip, {0x00, kDownloadCommand, 0x01});
    WriteMem(chip, 0xA8, 0x10, 0x123456);
    EXPECT_EQ(chip.memoryY(0x10), 0x123456u);
}

TEST(ChipModelTweaks, RunsOnlyHookedWithTheWholeImageAndTheDspRunning) {
    struct Case {
        uint32_t firmware;
        uint16_t load, words;
        uint32_t hook, signature;
    };
    for (const Case& c :
         {Case{0x0606, 0x300, 180, 0xC1B5, 0xA50100}, Case{0x0704, 0x200, 264, 0xC18D, 0xA50300}}) {
        SCOPED_TRACE(c.firmware);
        ChipModel chip({0x7000, c.firmware});
        EXPECT_EQ(chip.registerX(kDspControlRegister) & 3u, 3u);
        EXPECT_EQ(chip.memoryP(kHookWord), c.hook);
        WriteMem(chip, 0xA8, 0x400, 0x2);
        Download(chip, c.load, c.words - 1);
        WriteMem(chip, 0xA6, kHookWord, c.load);
        EXPECT_EQ(ReadMemY(chip, 0x400), 0x2u) << "an image one word short";
        Download(chip, c.load, c.words);
        EXPECT_TRUE(chip.tweaksRunning());
        EXPECT_EQ(ReadMemY(chip, 0x400), c.signature | 0x2);
        WriteMem(chip, 0xA8, 0x40E, 0x1FFFFF);
        EXPECT_EQ(ReadMemY(chip, 0x40F), 127u);
        WriteMem(chip, 0xA8, 0x411, 0);
        EXPECT_EQ(ReadMemY(chip, 0x412), 0u);
        WriteMem(chip, 0xA8, 0x40E, 0);
        EXPECT_EQ(ReadMemY(chip, 0x40F), 0u);
        // Paused, the code answers nothing.
        WriteX(chip, kDspControlRegister, 0);
        EXPECT_EQ(ReadMemY(chip, 0x400), 0x2u);
        WriteX(chip, kDspControlRegister, 3);
        EXPECT_TRUE(chip.tweaksRunning());
        // A soft reset puts the firmware's hook back.
        Send(chip, {0x00, 0xC5, 0x00});
        EXPECT_EQ(chip.memoryP(kHookWord), c.hook);
        EXPECT_FALSE(chip.tweaksRunning());
    }
}

// The running code plays the tone tables the page wrote, and its meters see
// them: each table's peak before processing, after it scaled by the linear
// volume when that is on (the sub output by its own gain, from the louder
// channel). Off, or while its tables change, the generator is silent, and
// the meters answer only while they are on. The SRC ratio is the one set.
TEST(ChipModelTweaks, TheMetersSeeTheTonesTheCodePlays) {
    ChipModel chip({0x7000, 0x0704});
    Download(chip, 0x200, 264);
    WriteMem(chip, 0xA6, kHookWord, 0x200);
    ASSERT_TRUE(chip.tweaksRunning());
    EXPECT_EQ(chip.tweaksSrcRatio(), 1u);
    WriteMem(chip, 0xA8, 0x414, 3);
    EXPECT_EQ(chip.tweaksSrcRatio(), 4u);

    // A left table peaking at 0x400000 (-6 dBFS, a negative sample), a right
    // one at 0x100000.
    for (uint16_t i = 0; i < 4; ++i) {
        WriteMem(chip, 0xA8, static_cast<uint16_t>(0x500 + i), i == 2 ? 0xC00000 : 0x1000 * i);
        WriteMem(chip, 0xA8, static_cast<uint16_t>(0x680 + i), i == 1 ? 0x100000 : 0);
    }
    const uint32_t pointers[] = {0x500, 0x504, 0x500, 0x680, 0x684, 0x680};
    for (uint16_t i = 0; i < 6; ++i)
        WriteMem(chip, 0xA8, static_cast<uint16_t>(0x403 + i), pointers[i]);
    WriteMem(chip, 0xA8, 0x401, 0);
    auto peaks = [&] {
        std::vector<uint32_t> p;
        for (uint16_t a = 0x409; a <= 0x40D; ++a)
            p.push_back(ReadMemY(chip, a));
        return p;
    };
    const std::vector<uint32_t> silent(5, 0);
    WriteMem(chip, 0xA8, 0x400, 0x1); // the tone alone: no meters
    EXPECT_EQ(peaks(), silent);
    WriteMem(chip, 0xA8, 0x400, 0x3);
    EXPECT_EQ(peaks(), (std::vector<uint32_t>{0x400000, 0x100000, 0x400000, 0x100000, 0x400000}));
    // The linear volume: main at half, sub at a quarter.
    WriteMem(chip, 0xA8, 0x40E, 0x3FFFFF);
    WriteMem(chip, 0xA8, 0x411, 0x1FFFFF);
    WriteMem(chip, 0xA8, 0x400, 0x7);
    EXPECT_EQ(peaks(), (std::vector<uint32_t>{0x400000, 0x100000, 0x1FFFFF, 0x7FFFF, 0xFFFFF}));
    // Tables being changed, then the generator off: silence.
    WriteMem(chip, 0xA8, 0x401, 3);
    EXPECT_EQ(peaks(), silent);
    WriteMem(chip, 0xA8, 0x401, 0);
    WriteMem(chip, 0xA8, 0x400, 0x6);
    EXPECT_EQ(peaks(), silent);
    // A peak the code kept stays until it is cleared.
    WriteMem(chip, 0xA8, 0x409, 0x123456);
    EXPECT_EQ(ReadMemY(chip, 0x409), 0x123456u);
    // Paused, the code plays nothing and answers no ratio.
    WriteX(chip, kDspControlRegister, 0);
    WriteMem(chip, 0xA8, 0x409, 0);
    WriteMem(chip, 0xA8, 0x400, 0x3);
    EXPECT_EQ(peaks(), silent);
    EXPECT_EQ(chip.tweaksSrcRatio(), 1u);
}

TEST(ChipModelTweaks, OtherFirmwareHasNoHookAndNoCode) {
    ChipModel chip({0x6000, 0x0505});
    EXPECT_EQ(chip.memoryP(kHookWord), 0u);
    Download(chip, 0x300, 180);
    WriteMem(chip, 0xA6, kHookWord, 0x300);
    EXPECT_FALSE(chip.tweaksRunning());
}

// Each 3-byte group in the order the chip's model and firmware take: most
// significant byte first from 0x6000 with firmware 5.00 on, least
// significant first below; a frame in the other order reaches another
// register, as on the chip.
TEST(ChipModelByteOrder, GroupsFollowTheVersionAndSubVersion) {
    struct Case {
        uint32_t version, subVersion;
        bool msbFirst;
    };
    for (const Case& c :
         {Case{0x6000, 0x0505, true}, Case{0x6000, 0x0500, true}, Case{0x7000, 0x0100, true},
          Case{0x6000, 0x04FF, false}, Case{0x6000, 0x0404, false}, Case{0x5010, 0x0704, false}}) {
        SCOPED_TRACE(c.version * 0x10000 + c.subVersion);
        ChipModelConfig model;
        model.straps = 0x020000;
        ChipModel chip({c.version, c.subVersion}, model);
        EXPECT_EQ(chip.takesMsbFirst(), c.msbFirst);
        // The straps read {F1 B5 FF} as the plug-in builds it, and exchanged.
        auto straps = [&](std::vector<uint8_t> frame) {
            Send(chip, frame);
            const auto reply = chip.read(3);
            return reply ? (*reply)[0] : 0xEE;
        };
        EXPECT_EQ(straps({0xF1, 0xB5, 0xFF}), c.msbFirst ? 0x00 : 0x02);
        EXPECT_EQ(straps({0xFF, 0xB5, 0xF1}), c.msbFirst ? 0x02 : 0x00);
        // A register write and its data word, least significant byte first.
        Send(chip, {0xFB, 0xAB, 0xFF, 0x29, 0x18, 0xA4});
        if (c.msbFirst) {
            EXPECT_EQ(chip.registerX(0xFFFB), 0u);
            EXPECT_EQ(chip.registerX(0xFBFF), 0x2918A4u);
        } else {
            EXPECT_EQ(chip.registerX(0xFFFB), 0xA41829u);
        }
    }
}

} // namespace
