/*
 * Models an I2C chip that takes commands as 3-byte groups: byte 1 is the command and bytes 0 and 2
 * form a 16-bit parameter whose byte order depends on the chip's version. write() logs each frame;
 * a single group runs a registered read handler, which arms a 24-bit reply, or else a command
 * handler, and all other frames go to the frame handler. read() hands the armed reply out once,
 * most significant byte first.
 */
#include "sim/Chip.h"

namespace u2csim {

namespace {
constexpr size_t kFramesKept = 65536;
// From this model and firmware on, groups come most significant byte first.
constexpr uint32_t kMsbFirstVersion = 0x6000;
constexpr uint32_t kMsbFirstSubVersion = 0x0500;
} // namespace

// The two identification reads answer the configured version values.
Chip::Chip(ChipConfig config) : config_(config) {
    onRead(kChipVersionCommand, [this](uint16_t) { return config_.version; });
    onRead(kChipSubVersionCommand, [this](uint16_t) { return config_.subVersion; });
}

void Chip::onRead(uint8_t command, ReadHandler handler) {
    std::lock_guard lock(mutex_);
    reads_[command] = std::move(handler);
}

void Chip::onCommand(uint8_t command, CommandHandler handler) {
    std::lock_guard lock(mutex_);
    commands_[command] = std::move(handler);
}

void Chip::onFrame(std::function<void(const uint8_t*, size_t)> handler) {
    std::lock_guard lock(mutex_);
    frameHandler_ = std::move(handler);
}

bool Chip::write(const uint8_t* data, size_t len) {
    std::lock_guard lock(mutex_);
    frames_.emplace_back(data, data + len);
    if (frames_.size() > kFramesKept)
        frames_.pop_front();
    // Only a single whole group is dispatched, and a read handler wins over a command handler for
    // the same command byte. Every write is acknowledged.
    if (len == 3) {
        const uint8_t command = data[1];
        const uint16_t parameter = groupParameter(data);
        if (auto r = reads_.find(command); r != reads_.end()) {
            reply_ = r->second(parameter);
            return true;
        }
        if (auto c = commands_.find(command); c != commands_.end()) {
            c->second(parameter);
            return true;
        }
    }
    if (frameHandler_)
        frameHandler_(data, len);
    return true;
}

// Bytes past the third, and all bytes when no reply is armed, are 0. Reading consumes the reply,
// so the next read gives zeros.
std::optional<Bytes> Chip::read(size_t len) {
    std::lock_guard lock(mutex_);
    Bytes out(len, 0);
    if (reply_) {
        const uint8_t msbFirst[3] = {static_cast<uint8_t>(*reply_ >> 16),
                                     static_cast<uint8_t>(*reply_ >> 8),
                                     static_cast<uint8_t>(*reply_)};
        for (size_t i = 0; i < len && i < 3; ++i)
            out[i] = msbFirst[i];
        reply_.reset();
    }
    return out;
}

// Version 0x6000 with sub-version 0x0500 or later, or any higher version, is MSB first; 0x6000
// with 0x0400 is not.
bool Chip::takesMsbFirst() const {
    return config_.version > kMsbFirstVersion ||
           (config_.version == kMsbFirstVersion && config_.subVersion >= kMsbFirstSubVersion);
}

uint32_t Chip::groupWord(const uint8_t* g) const {
    const uint32_t first = g[0], last = g[2];
    return takesMsbFirst() ? first << 16 | uint32_t{g[1]} << 8 | last
                           : last << 16 | uint32_t{g[1]} << 8 | first;
}

// The group {0x12, cmd, 0x34} gives 0x1234 MSB first and 0x3412 otherwise; the middle byte never
// enters the parameter.
uint16_t Chip::groupParameter(const uint8_t* g) const {
    return static_cast<uint16_t>(takesMsbFirst() ? g[0] << 8 | g[2] : g[2] << 8 | g[0]);
}

std::vector<Bytes> Chip::frames() const {
    std::lock_guard lock(mutex_);
    return {frames_.begin(), frames_.end()};
}

} // namespace u2csim
