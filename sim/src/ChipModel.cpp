/*
 * Extends Chip into a register-level model with five spaces of 24-bit words (X and Y registers, X,
 * Y and P memory), each held in a map where a missing word reads 0. write() walks each 3-byte
 * group: during a download the group is stored as the next word, after a write command it becomes
 * the value, and otherwise command() decodes it and the base model records it. Read commands arm
 * reply_, which read() returns once, most significant byte first. Patch resources, chosen by an
 * index register, steer downloads. When the tweaks code for the chip's sub-version is fully loaded
 * and hooked in, the meters and gain checks behave as that code would.
 */
#include "sim/ChipModel.h"

#include <algorithm>

namespace u2csim {

namespace {

// The tweaks code the page downloads, per firmware: where it loads, how
// many words it has, its signature in bits 8-23 of Y 0x400, and the hook
// word of the firmware itself.
struct TweaksCode {
    uint32_t firmware;
    uint16_t load;
    uint16_t words;
    uint32_t signature;
    uint32_t firmwareHook;
};
// In both entries the hook differs from the load address, so after reset() the code only counts as
// running once the hook word is rewritten to load.
constexpr TweaksCode kTweaksCodes[] = {
    {0x0606, 0x300, 180, 0xA50100, 0xC1B5},
    {0x0704, 0x200, 264, 0xA50300, 0xC18D},
};
constexpr uint16_t kTweaksControl = 0x400;
// Bits of the control word: tone generator, level meters, linear volume.
constexpr uint32_t kToneOn = 1u << 0, kMetersOn = 1u << 1, kLinearVolumeOn = 1u << 2;
// The tone generator's control word (0 while it plays its tables) and its
// table pointers: left start, end, read position, right start, end, read.
constexpr uint16_t kToneControl = 0x401;
constexpr uint16_t kLeftStart = 0x403, kLeftEnd = 0x404, kRightStart = 0x406, kRightEnd = 0x407;
// The longest table the generator plays.
constexpr uint32_t kToneTableWords = 384;
// The peak words: pre-processing left and right, post-processing left,
// right and sub.
constexpr uint16_t kPeakFirst = 0x409, kPeakLast = 0x40D;
constexpr uint16_t kMainGain = 0x40E, kMainCheck = 0x40F;
constexpr uint16_t kSubGain = 0x411, kSubCheck = 0x412;
constexpr uint16_t kSrcRatioWord = 0x414;
// Full scale of a positive 24-bit word, used as a gain of 1.
constexpr uint32_t kUnityGain = 0x7FFFFF;

// The magnitude of a 24-bit two's-complement word.
uint32_t Magnitude(uint32_t word) {
    // 0x000005 gives 5, 0xFFFFFF gives 1 and 0x800000 gives 0x800000.
    word &= 0xFFFFFF;
    return word & 0x800000 ? 0x1000000 - word : word;
}

// Every caller passes the chip's sub-version. Returns nullptr when no tweaks code exists for it.
const TweaksCode* TweaksCodeFor(uint32_t firmware) {
    for (const TweaksCode& code : kTweaksCodes)
        if (code.firmware == firmware)
            return &code;
    return nullptr;
}

} // namespace

// reset() clears X memory, so the marker is set afterwards. A new model therefore starts
// configured, while a soft reset removes the marker until 0xAC.
ChipModel::ChipModel(ChipConfig chip, ChipModelConfig model) : Chip(chip), model_(model) {
    reset();
    memX_[kMarkerAddress] = kConfiguredMarker;
}

// Registers and X/Y memory are cleared, but P memory and patch resources survive; restoring the
// firmware hook word still detaches any loaded tweaks code. A pending write, a download or an
// unread answer is dropped.
void ChipModel::reset() {
    regX_.clear();
    regY_.clear();
    memX_.clear();
    memY_.clear();
    regX_[kStrapsRegister] = model_.straps & 0xFFFFFF;
    regX_[kAddressRegister] = uint32_t{kChipAddress} << 4;
    for (const auto& [reg, value] : model_.presetY)
        regY_[reg] = value & 0xFFFFFF;
    regX_[kDspControlRegister] = 0x3; // processing
    if (const TweaksCode* code = TweaksCodeFor(config_.subVersion))
        memP_[kHookWord] = code->firmwareHook;
    pendingWrite_.reset();
    download_.reset();
    reply_.reset();
}

// Any value not listed falls through to P memory.
std::map<uint16_t, uint32_t>& ChipModel::space(Space s) {
    switch (s) {
    case Space::regX:
        return regX_;
    case Space::regY:
        return regY_;
    case Space::memX:
        return memX_;
    case Space::memY:
        return memY_;
    case Space::memP:
        break;
    }
    return memP_;
}

// A chip held in reset NAKs the whole frame. Bytes after the last whole group are ignored.
bool ChipModel::write(const uint8_t* data, size_t len) {
    std::unique_lock lock(modelMutex_);
    if (model_.heldInReset)
        return false;
    for (size_t at = 0; at + 3 <= len; at += 3) {
        const uint8_t* g = data + at;
        // While a download is active every group is data, so commands inside it are not decoded.
        if (download_) {
            download(groupWord(g));
            continue;
        }
        if (pendingWrite_) {
            const uint32_t word = groupWord(g);
            // Writes to the patch registers go to the resource chosen by the index register. The
            // event status register clears the bits written: 0x05 after writing 0x01 becomes 0x04.
            uint32_t* patch =
                pendingWrite_->first == Space::regX ? patchWord(pendingWrite_->second) : nullptr;
            if (patch)
                *patch = word;
            else if (*pendingWrite_ == std::pair{Space::regY, kEventStatusRegister})
                regY_[kEventStatusRegister] &= ~word;
            else
                space(pendingWrite_->first)[pendingWrite_->second] = word;
            // The running code scales a new gain into its check word.
            if (pendingWrite_->first == Space::memY && codeRunning()) {
                // A gain of 0x7FFFFF gives a check of 0x1FF.
                if (pendingWrite_->second == kMainGain)
                    memY_[kMainCheck] = word >> 14;
                else if (pendingWrite_->second == kSubGain)
                    memY_[kSubCheck] = word >> 14;
            }
            pendingWrite_.reset();
            continue;
        }
        command(g);
        // The base model records the command and answers identification.
        lock.unlock();
        // modelMutex_ is released so it is not held while the base model takes its own lock and
        // runs its handlers.
        Chip::write(g, 3);
        lock.lock();
    }
    return true;
}

// Write commands only arm pendingWrite_ for the next group. Read commands arm reply_ from the
// addressed word, which is 0 when never written.
void ChipModel::command(const uint8_t* g) {
    const uint16_t p = groupParameter(g);
    reply_.reset(); // a new command drops an answer nobody read
    auto answer = [&](Space s) {
        auto& m = space(s);
        auto it = m.find(p);
        reply_ = it == m.end() ? 0 : it->second;
    };
    switch (g[1]) {
    case 0xAB:
        pendingWrite_ = {Space::regX, p};
        break;
    case 0xAD:
        pendingWrite_ = {Space::regY, p};
        break;
    case 0xA7:
        pendingWrite_ = {Space::memX, p};
        break;
    case 0xA8:
        pendingWrite_ = {Space::memY, p};
        break;
    case 0xA6:
        pendingWrite_ = {Space::memP, p};
        break;
    case 0xB5:
        // Reading a patch register creates an empty resource at the selected index when none
        // exists, because patchWord inserts one.
        if (const uint32_t* patch = patchWord(p))
            reply_ = *patch;
        else
            answer(Space::regX);
        break;
    case 0xB6:
        answer(Space::regY);
        break;
    case 0xB1:
        if (model_.measurement && p == kMeasurementAddress)
            reply_ = *model_.measurement;
        else
            answer(Space::memX);
        break;
    case 0xB2:
        answer(Space::memY);
        // Keeps the stored low byte and adds the signature: a stored 0x000007 reads 0xA50107 under
        // the first table entry.
        if (p == kTweaksControl && codeRunning())
            reply_ = (*reply_ & 0xFFu) | TweaksCodeFor(config_.subVersion)->signature;
        // The running code's meters hold the highest peak since the page
        // last cleared them: what was there, or what the tone plays now.
        if (p >= kPeakFirst && p <= kPeakLast && codeRunning() &&
            (wordY(kTweaksControl) & kMetersOn))
            if (const uint32_t peak = meteredPeak(p); peak > Magnitude(*reply_))
                reply_ = peak;
        break;
    case kDownloadCommand: {
        // A download needs a non-zero word count and an active slot 0, whose data0 is the load
        // address. An active slot 1 can redirect it from P to Y or X memory.
        const auto slot0 = patches_.find(0);
        if (p == 0 || slot0 == patches_.end() || !(slot0->second.ctl & kPatchActiveBit))
            break;
        Space target = Space::memP;
        const auto slot1 = patches_.find(1);
        if (slot1 != patches_.end() && (slot1->second.ctl & kPatchActiveBit)) {
            if (slot1->second.data0 == kRedirectY)
                target = Space::memY;
            else if (slot1->second.data0 == kRedirectX)
                target = Space::memX;
        }
        download_ = Download{target, static_cast<uint16_t>(slot0->second.data0), p};
        break;
    }
    case 0xB0:
        answer(Space::memP);
        break;
    case 0xC5:
        // reset() leaves softResets_ alone, so the count survives.
        ++softResets_;
        reset();
        break;
    case 0xAC: // setup completed: the chip runs its configuration
        memX_[kMarkerAddress] = kConfiguredMarker;
        break;
    default:
        break;
    }
}

// allReadsEqual overrides any armed answer, and the base model's read is still made so it drops
// its own reply. With no armed value at all, the base model produces the bytes.
std::optional<Bytes> ChipModel::read(size_t len) {
    std::unique_lock lock(modelMutex_);
    if (model_.heldInReset)
        return std::nullopt;
    std::optional<uint32_t> value = reply_;
    reply_.reset();
    if (model_.allReadsEqual)
        value = model_.allReadsValue;
    if (!value) {
        lock.unlock();
        return Chip::read(len);
    }
    Bytes out(len, 0);
    const uint8_t msbFirst[3] = {static_cast<uint8_t>(*value >> 16),
                                 static_cast<uint8_t>(*value >> 8), static_cast<uint8_t>(*value)};
    for (size_t i = 0; i < len && i < 3; ++i)
        out[i] = msbFirst[i];
    if (model_.allReadsEqual) {
        lock.unlock();
        Chip::read(len); // drops a reply the base model armed
    }
    return out;
}

bool ChipModel::acknowledges() const {
    std::lock_guard lock(modelMutex_);
    return !model_.heldInReset;
}

void ChipModel::setHeldInReset(bool held) {
    std::lock_guard lock(modelMutex_);
    model_.heldInReset = held;
}

void ChipModel::releaseFromReset() {
    std::lock_guard lock(modelMutex_);
    model_.heldInReset = false;
    reset();
}

void ChipModel::setAllReadsEqual(bool on, uint32_t value) {
    std::lock_guard lock(modelMutex_);
    model_.allReadsEqual = on;
    model_.allReadsValue = value;
}

// Patch registers read through the resource at the index register, giving 0 when no such resource
// exists.
uint32_t ChipModel::registerX(uint16_t reg) const {
    std::lock_guard lock(modelMutex_);
    if (reg >= kPatchCtlRegister && reg <= kPatchData1Register) {
        // The selected resource's word.
        auto index = regX_.find(kPatchIndexRegister);
        auto it = patches_.find(index == regX_.end() ? 0 : index->second);
        if (it == patches_.end())
            return 0;
        const uint32_t words[3] = {it->second.ctl, it->second.data0, it->second.data1};
        return words[reg - kPatchCtlRegister];
    }
    auto it = regX_.find(reg);
    return it == regX_.end() ? 0 : it->second;
}

uint32_t ChipModel::registerY(uint16_t reg) const {
    std::lock_guard lock(modelMutex_);
    auto it = regY_.find(reg);
    return it == regY_.end() ? 0 : it->second;
}

uint32_t ChipModel::memoryX(uint16_t address) const {
    std::lock_guard lock(modelMutex_);
    auto it = memX_.find(address);
    return it == memX_.end() ? 0 : it->second;
}

void ChipModel::setRegisterX(uint16_t reg, uint32_t value) {
    std::lock_guard lock(modelMutex_);
    regX_[reg] = value & 0xFFFFFF;
}

void ChipModel::setRegisterY(uint16_t reg, uint32_t value) {
    std::lock_guard lock(modelMutex_);
    regY_[reg] = value & 0xFFFFFF;
}

void ChipModel::setMemoryX(uint16_t address, uint32_t value) {
    std::lock_guard lock(modelMutex_);
    memX_[address] = value & 0xFFFFFF;
}

// The address is 16-bit and wraps past 0xFFFF.
void ChipModel::download(uint32_t word) {
    space(download_->space)[download_->address++] = word;
    if (--download_->remaining == 0)
        download_.reset();
}

// Running requires known code for the sub-version, both low bits of the DSP control register set,
// the hook word equal to the load address, and every code word present: for 0x0606, P 0x300 to
// 0x3B3.
bool ChipModel::codeRunning() const {
    const TweaksCode* code = TweaksCodeFor(config_.subVersion);
    if (!code)
        return false;
    const auto dsp = regX_.find(kDspControlRegister);
    if (dsp == regX_.end() || (dsp->second & 3u) != 3u)
        return false;
    const auto hook = memP_.find(kHookWord);
    if (hook == memP_.end() || hook->second != code->load)
        return false;
    for (uint16_t a = code->load; a < code->load + code->words; ++a)
        if (!memP_.count(a))
            return false;
    return true;
}

uint32_t ChipModel::wordY(uint16_t address) const {
    const auto it = memY_.find(address);
    return it == memY_.end() ? 0 : it->second;
}

// Caller holds modelMutex_. Meters 0x409 and 0x40A give the left and right table peaks, 0x40B and
// 0x40C the same after the main gain, and 0x40D the louder channel after the sub gain.
uint32_t ChipModel::meteredPeak(uint16_t meter) const {
    const uint32_t control = wordY(kTweaksControl);
    // Silence while the generator is off or its tables are being changed.
    if (!(control & kToneOn) || wordY(kToneControl) != 0)
        return 0;
    auto tablePeak = [&](uint16_t startWord, uint16_t endWord) {
        const uint32_t start = wordY(startWord), end = wordY(endWord);
        uint32_t peak = 0;
        // A table plays only when it is 1 to 384 words long; otherwise it counts as silence.
        if (end > start && end - start <= kToneTableWords)
            for (uint32_t a = start; a < end; ++a)
                peak = std::max(peak, Magnitude(wordY(static_cast<uint16_t>(a))));
        return peak;
    };
    // After processing, the linear volume scales the output when it is on.
    auto out = [&](uint32_t peak, uint16_t gainWord) {
        if (!(control & kLinearVolumeOn))
            return peak;
        // Gains above unity are capped. Example: peak 0x100000 at gain 0x400000 gives 0x80000.
        const uint64_t gain = std::min<uint32_t>(wordY(gainWord), kUnityGain);
        return static_cast<uint32_t>(peak * gain / kUnityGain);
    };
    const uint32_t left = tablePeak(kLeftStart, kLeftEnd);
    const uint32_t right = tablePeak(kRightStart, kRightEnd);
    switch (meter - kPeakFirst) {
    case 0:
        return left;
    case 1:
        return right;
    case 2:
        return out(left, kMainGain);
    case 3:
        return out(right, kMainGain);
    default: // the sub output takes the louder channel
        return out(std::max(left, right), kSubGain);
    }
}

// Ratio words 0, 1 and 3 give 1, 2 and 4. Any other word, or code that is not running, gives 1.
unsigned ChipModel::tweaksSrcRatio() const {
    std::lock_guard lock(modelMutex_);
    const uint32_t word = wordY(kSrcRatioWord);
    return codeRunning() && (word == 0 || word == 1 || word == 3) ? word + 1 : 1;
}

bool ChipModel::tweaksRunning() const {
    std::lock_guard lock(modelMutex_);
    return codeRunning();
}

uint32_t ChipModel::memoryY(uint16_t address) const {
    std::lock_guard lock(modelMutex_);
    auto it = memY_.find(address);
    return it == memY_.end() ? 0 : it->second;
}

uint32_t ChipModel::memoryP(uint16_t address) const {
    std::lock_guard lock(modelMutex_);
    auto it = memP_.find(address);
    return it == memP_.end() ? 0 : it->second;
}

void ChipModel::setMemoryY(uint16_t address, uint32_t value) {
    std::lock_guard lock(modelMutex_);
    memY_[address] = value & 0xFFFFFF;
}

// Caller holds modelMutex_. Inserts the index register (as 0) and the selected resource when they
// are missing.
uint32_t* ChipModel::patchWord(uint16_t reg) {
    if (reg < kPatchCtlRegister || reg > kPatchData1Register)
        return nullptr;
    PatchResource& r = patches_[regX_[kPatchIndexRegister]];
    uint32_t* words[3] = {&r.ctl, &r.data0, &r.data1};
    return words[reg - kPatchCtlRegister];
}

// Returns a default resource without inserting one.
PatchResource ChipModel::patch(uint32_t index) const {
    std::lock_guard lock(modelMutex_);
    auto it = patches_.find(index);
    return it == patches_.end() ? PatchResource{} : it->second;
}

void ChipModel::setPatch(uint32_t index, PatchResource resource) {
    std::lock_guard lock(modelMutex_);
    patches_[index] = resource;
}

unsigned ChipModel::softResets() const {
    std::lock_guard lock(modelMutex_);
    return softResets_;
}

} // namespace u2csim
