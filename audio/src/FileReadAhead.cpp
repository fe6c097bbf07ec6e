#include "FileReadAhead.h"

#include "foundation/KUEndingSignals.h"

#include <algorithm>
#include <chrono>

namespace {

// How long the ring's thread sleeps at most when it has nothing to do: a
// wake-up that slipped by costs no more than this.
constexpr std::chrono::milliseconds kIdleWait{10};

} // namespace

KCFileReadAhead::KCFileReadAhead(int64_t fileLength, int32_t channelCount, ReadFunction reader,
                                 int64_t position, bool loop)
    : length(fileLength), channels(std::max(channelCount, 0)), read(std::move(reader)),
      blocks(kBlocks), looping(loop) {
    for (Block& block : blocks)
        block.samples.assign(size_t(kBlockFrames) * size_t(channels), 0.0f);
    request.store(Pack(0, position), std::memory_order_relaxed);
    streamNext = position;
    thread = std::thread(&KCFileReadAhead::Run, this);
}

KCFileReadAhead::~KCFileReadAhead() {
    {
        const std::lock_guard lock(mutex);
        stopping.store(true);
    }
    wake.notify_one();
    thread.join();
}

void KCFileReadAhead::Run() {
    // The ending signals are the main thread's to take.
    kvEnding::BlockEndingSignalsInThisThread();
    uint32_t readGeneration = 0;
    int64_t next = int64_t(uint32_t(request.load(std::memory_order_acquire)));
    std::unique_lock lock(mutex);
    while (!stopping.load()) {
        lock.unlock();
        const bool read = ReadNext(readGeneration, next);
        lock.lock();
        if (!read && !stopping.load())
            wake.wait_for(lock, kIdleWait);
    }
}

bool KCFileReadAhead::ReadNext(uint32_t& readGeneration, int64_t& next) {
    const uint64_t asked = request.load(std::memory_order_acquire);
    if (uint32_t(asked >> 32) != readGeneration) {
        readGeneration = uint32_t(asked >> 32);
        next = int64_t(uint32_t(asked));
    }
    const bool loop = length > 0 && looping.load(std::memory_order_relaxed);
    if (next >= length && loop)
        next = 0;
    const uint64_t written = head.load(std::memory_order_relaxed);
    if (next >= length || written - tail.load(std::memory_order_acquire) >= uint64_t(kBlocks))
        return false;
    Block& block = blocks[written % kBlocks];
    // Looped, the block is filled with as many passes of the file as fit;
    // once a whole pass is in the block, the next ones are copied from it.
    int64_t frames = 0;
    int64_t wholePass = -1; // where a whole pass starts in the block
    KTErr status = eNoErr;
    while (frames < kBlockFrames && status == eNoErr) {
        const int64_t count = std::min(kBlockFrames - frames, length - next);
        float* to = block.samples.data() + frames;
        if (next == 0 && wholePass >= 0) {
            for (int32_t c = 0; c < channels; ++c)
                std::copy_n(block.samples.data() + c * kBlockFrames + wholePass, count,
                            to + c * kBlockFrames);
        } else {
            status = read(next, count, to, kBlockFrames);
            if (next == 0 && count == length)
                wholePass = frames;
        }
        frames += count;
        next += count;
        if (next < length || !loop)
            break;
        next = 0;
    }
    block.status = status;
    block.frames = status == eNoErr ? frames : 0;
    block.generation = readGeneration;
    head.store(written + 1, std::memory_order_release);
    return true;
}

void KCFileReadAhead::Request(int64_t position) {
    ++generation;
    streamNext = position;
    played = 0;
    request.store(Pack(generation, position), std::memory_order_release);
    wake.notify_one();
}

void KCFileReadAhead::Drop() {
    played = 0;
    tail.store(tail.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    wake.notify_one();
}

KTErr KCFileReadAhead::Find(int64_t position, bool loop, Chunk& chunk) {
    chunk = Chunk{};
    looping.store(loop, std::memory_order_relaxed);
    // Played to the file's end, a looped stream goes on at its start, as the
    // ring's thread does.
    if (loop && streamNext >= length)
        streamNext = 0;
    for (;;) {
        const uint64_t taken = tail.load(std::memory_order_relaxed);
        if (taken == head.load(std::memory_order_acquire)) {
            // Nothing read yet: the frames are on their way, or the reading
            // starts again where they are.
            if (position != streamNext)
                Request(position);
            else
                wake.notify_one();
            return eNoErr;
        }
        const Block& block = blocks[taken % kBlocks];
        if (block.generation != generation) {
            Drop(); // read for an earlier request
            continue;
        }
        if (block.status != eNoErr) {
            const KTErr status = block.status;
            Drop();
            Request(position); // tried again on the next pull
            return status;
        }
        if (position != streamNext) {
            // A jump: what the ring holds is dropped and the reading starts
            // again there; this pull plays silence, whatever the ring's
            // thread has read meanwhile.
            Request(position);
            return eNoErr;
        }
        chunk.data = block.samples.data() + played;
        chunk.stride = kBlockFrames;
        chunk.start = position;
        chunk.frames = block.frames - played;
        return eNoErr;
    }
}

void KCFileReadAhead::Played(int64_t frames, bool loop) {
    const uint64_t taken = tail.load(std::memory_order_relaxed);
    if (frames <= 0 || taken == head.load(std::memory_order_acquire))
        return;
    const Block& block = blocks[taken % kBlocks];
    if (block.generation != generation)
        return;
    played += frames;
    streamNext += frames;
    if (loop && length > 0)
        streamNext %= length;
    if (played >= block.frames)
        Drop();
}
