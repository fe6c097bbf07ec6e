/*
 * Plays an audio file into sound buffer lists, reading frames either through a window buffer on
 * the pulling thread or from a KCFileReadAhead ring filled on a thread of its own. Load opens the
 * file and can fill the window at once; GetSamples maps channels, wraps or bounds the stream
 * position, and copies the block in runs that FramesAt supplies. Every file read goes through
 * readerLock, since the ring thread and direct readers share one reader. lastPosition and lastLoop
 * record where the last pull ended, so a ring started later begins there. firstNonFinite keeps the
 * earliest frame holding a non-finite sample.
 */
#include "audio/KCAudioFileSampleSource.h"

#include "FileReadAhead.h"
#include "foundation/KUException.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <new>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

namespace {

// Two channels' samples into n interleaved frames.
void InterleaveStereo(const float* left, const float* right, int64_t n, float* out) {
    int64_t f = 0;
#if defined(__SSE2__)
    // Each vector step takes four frames: unpacklo gives l0 r0 l1 r1 and unpackhi gives l2 r2 l3
    // r3. With n = 6, one step covers frames 0 to 3 and the scalar loop covers 4 and 5.
    for (; f + 4 <= n; f += 4) {
        const __m128 l = _mm_loadu_ps(left + f);
        const __m128 r = _mm_loadu_ps(right + f);
        _mm_storeu_ps(out + 2 * f, _mm_unpacklo_ps(l, r));
        _mm_storeu_ps(out + 2 * f + 4, _mm_unpackhi_ps(l, r));
    }
#endif
    for (; f < n; ++f) {
        out[2 * f] = left[f];
        out[2 * f + 1] = right[f];
    }
}

} // namespace

KCAudioFileSampleSource::KCAudioFileSampleSource(const kvFM::KCStPath& path) {
    valid = LoadFile(path) == eNoErr;
}

// This constructor skips the window read at load, so no samples are read until asked for; the
// status is kept in loadStatus.
KCAudioFileSampleSource::KCAudioFileSampleSource(const kvFM::KCStPath& path, KSPositionedReads) {
    loadStatus = Load(path, false);
    valid = loadStatus == eNoErr;
}

KCAudioFileSampleSource::~KCAudioFileSampleSource() {
    StopReadAhead();
}

KTErr KCAudioFileSampleSource::LoadFile(const kvFM::KCStPath& path) {
    loadStatus = Load(path);
    return loadStatus;
}

KTErr KCAudioFileSampleSource::Load(const kvFM::KCStPath& path, bool readWindow) {
    const bool wasReadingAhead = IsReadingAhead();
    // The ring is stopped before the reader is replaced, so none of its reads is under way on the
    // old reader; wasReadingAhead restarts the ring on the new file.
    StopReadAhead();
    valid = false;
    loaded = false;
    reader.reset();
    window.clear();
    windowStart = 0;
    windowFrames = 0;
    firstNonFinite = -1;
    lastPosition = 0;
    lastLoop = true;
    try {
        reader = std::make_unique<cWavFileRead>(path);
        KTErr status = eNoErr;
        if (!reader->IsValid(status))
            return status;
        const int64_t frames = reader->GetNumSamples();
        // Positions in the stream state are 32-bit.
        if (frames > INT32_MAX)
            return eGenericErr;
        // A file whose samples cannot be read is not played at all.
        if (readWindow && frames > 0 && (status = Fill(0)) != eNoErr)
            return status;
        loaded = true;
        // Every early return leaves loaded false, so GetSamples plays silence for a file that
        // failed to load.
        if (wasReadingAhead)
            StartReadAhead();
        return eNoErr;
    } catch (...) {
        return KUCurrentExceptionStatus();
    }
}

void KCAudioFileSampleSource::SetReadAhead(bool on) {
    // The call does nothing when the state is unchanged, so a running ring is not restarted. As
    // GetSamples notes, the switch must not run during a pull.
    if (on == IsReadingAhead())
        return;
    if (on)
        StartReadAhead();
    else
        StopReadAhead();
}

void KCAudioFileSampleSource::StartReadAhead() {
    if (!loaded || !reader || reader->GetNumSamples() == 0)
        return;
    // The reading starts where the last pull ended, looped as it was (a
    // stream loops unless told otherwise).
    const int64_t length = reader->GetNumSamples();
    // The start is kept inside the file: with 1000 frames, a pull that stopped at 1000 starts the
    // ring at 999, and a negative position starts it at 0.
    const int64_t position = std::clamp<int64_t>(lastPosition.load(), 0, length - 1);
    ahead = std::make_unique<KCFileReadAhead>(
        length, reader->GetNumChans(),
        [this](int64_t first, int64_t count, float* dst, int64_t stride) {
            return ReadLocked(first, count, dst, stride);
        },
        position, lastLoop.load());
    // The release store pairs with the acquire load in GetSamples, so a pull that sees true also
    // sees ahead.
    readingAhead.store(true, std::memory_order_release);
}

void KCAudioFileSampleSource::StopReadAhead() {
    // The flag drops before the ring is destroyed; the ring's destructor lets the read under way
    // finish.
    readingAhead.store(false, std::memory_order_release);
    ahead.reset();
}

KTErr KCAudioFileSampleSource::Fill(int64_t position) {
    // The window holds at most kWindowFrames frames per channel and never more than the file. If
    // kWindowFrames is at least 3000, a 3000-frame file read at 2500 gives a stride of 3000 and
    // 500 frames.
    const int64_t stride = std::min(reader->GetNumSamples(), kWindowFrames);
    const int64_t frames = std::min(stride, reader->GetNumSamples() - position);
    // The window counts as empty until the read succeeds, so a failed read makes the next FramesAt
    // try again.
    windowFrames = 0;
    window.resize(size_t(stride * reader->GetNumChans()));
    const KTErr status = ReadLocked(position, frames, window.data(), stride);
    if (status != eNoErr)
        return status;
    windowStart = position;
    windowFrames = frames;
    return eNoErr;
}

KTErr KCAudioFileSampleSource::ReadLocked(int64_t first, int64_t count, float* dst,
                                          int64_t stride) {
    KTErr status = eNoErr;
    {
        const std::lock_guard lock(readerLock);
        status = reader->ReadFramesAsFloat(first, count, dst, stride);
    }
    // The lock covers only the file read. The scan runs after it on the caller's buffer, and only
    // for float files.
    if (status == eNoErr && reader->IsFloatData())
        NoteNonFinite(dst, stride, first, count);
    return status;
}

void KCAudioFileSampleSource::NoteNonFinite(const float* data, int64_t stride, int64_t start,
                                            int64_t frames) {
    // The scan is skipped when a non-finite frame is already known at or before this block's
    // start, since it could not lower the value.
    const int64_t known = firstNonFinite.load();
    if (known >= 0 && known <= start)
        return;
    // Frames are scanned in order, so the first hit is the block's earliest and the scan stops
    // there.
    for (int64_t f = 0; f < frames; ++f)
        for (int32_t c = 0; c < reader->GetNumChans(); ++c)
            if (!std::isfinite(data[size_t(c * stride + f)])) {
                // The stored value is only ever lowered: with 5000 stored and a NaN at frame 4106,
                // it becomes 4106. A failed exchange reloads current, and the loop ends once
                // another thread has stored something smaller.
                int64_t current = firstNonFinite.load();
                while ((current < 0 || current > start + f) &&
                       !firstNonFinite.compare_exchange_weak(current, start + f)) {
                }
                return;
            }
}

KTErr KCAudioFileSampleSource::FramesAt(int64_t position, bool loop, bool fromRing,
                                        Frames& frames) {
    frames = Frames{};
    // A null chunk from the ring means the frames are not read yet, and this is still returned as
    // success.
    if (fromRing) {
        KCFileReadAhead::Chunk chunk;
        const KTErr status = ahead->Find(position, loop, chunk);
        frames = Frames{chunk.data, chunk.stride, chunk.start, chunk.frames};
        return status;
    }
    // A position outside the window refills it from that position, so a jump costs one read of up
    // to a full window.
    if (position < windowStart || position >= windowStart + windowFrames)
        if (KTErr status = Fill(position))
            return status;
    const int64_t stride = std::min(reader->GetNumSamples(), kWindowFrames);
    // The frames run to the window's end: with windowStart 0 and 4096 frames, position 4000 gives
    // 96 frames.
    frames = Frames{window.data() + (position - windowStart), stride, position,
                    windowStart + windowFrames - position};
    return eNoErr;
}

KTErr KCAudioFileSampleSource::ReadFrames(int64_t first, int64_t count, float* dst,
                                          int64_t stride) {
    // Direct reads take the lock but skip the non-finite scan.
    if (!reader)
        return eUninitalized;
    const std::lock_guard lock(readerLock);
    return reader->ReadFramesAsFloat(first, count, dst, stride);
}

KTErr KCAudioFileSampleSource::ReadRawFrames(int64_t first, int64_t count,
                                             KTUninitBuffer<unsigned char>& raw, int64_t& got) {
    // got is cleared first, so a source with no reader reports no frames.
    got = 0;
    if (!reader)
        return eUninitalized;
    const std::lock_guard lock(readerLock);
    return reader->ReadRawFrames(first, count, raw, got);
}

void KCAudioFileSampleSource::ConvertRawFrames(const unsigned char* raw, int64_t frames, float* dst,
                                               int64_t stride) const {
    // The conversion does not take readerLock.
    if (reader)
        reader->ConvertRawFrames(raw, frames, dst, stride);
}

void KCAudioFileSampleSource::CopyRun(KCSoundBufList& list, const int32_t* destination,
                                      const Frames& held, bool silent, int64_t first,
                                      int64_t run) const {
    // Each channel writes to the list entry its destination names, starting first frames in, one
    // stride per frame.
    const int64_t channels = list.channels;
    const int64_t fileChannels = reader->GetNumChans();
    for (int64_t ch = 0; ch < channels; ++ch) {
        const int32_t d = destination[ch];
        float* out = list.bufs[d].data;
        if (!out)
            continue;
        const int64_t stride = list.bufs[d].stride;
        out += first * stride;
        // An entry beyond the file's channels repeats its last channel.
        const int64_t source = fileChannels < channels && d >= fileChannels ? fileChannels - 1 : ch;
        // When no file channel fits, the run is silent: a 2-channel file into a 3-channel list
        // whose channel 2 maps to entry 0 gives source 2, which the file lacks.
        if (silent || source >= fileChannels) {
            for (int64_t j = 0; j < run; ++j)
                out[j * stride] = 0.0f;
            continue;
        }
        const float* in = held.data + source * held.stride;
        if (stride == 1)
            std::copy_n(in, run, out);
        else
            for (int64_t j = 0; j < run; ++j)
                out[j * stride] = in[j];
    }
}

KTErr KCAudioFileSampleSource::GetSamples(KCSoundBufList& list, KCStreamState& state) {
    const uint32_t channels = list.channels;
    const uint32_t frames = list.frames;
    // An empty block returns at once and leaves the state untouched.
    if (frames == 0)
        return eNoErr;
    if (channels > kMaxSoundBufChannels)
        return eGenericErr;
    if (!reader || !reader->IsValid() || !loaded) {
        list.Clear(); // nothing loaded: silence
        return eGenericErr;
    }
    // Every destination must name an entry of the list.
    int32_t destination[kMaxSoundBufChannels];
    bool named[kMaxSoundBufChannels] = {};
    for (uint32_t ch = 0; ch < channels; ++ch) {
        destination[ch] = state.channelMap ? state.channelMap->Lookup(int32_t(ch)) : int32_t(ch);
        // Every mapped entry must exist: with 2 channels, a map entry of 2 or -1 silences the
        // whole block and fails the pull.
        if (destination[ch] < 0 || uint32_t(destination[ch]) >= channels) {
            list.Clear();
            return eGenericErr;
        }
        named[destination[ch]] = true;
    }
    // An entry the map names for no channel is silent.
    for (uint32_t ch = 0; ch < channels; ++ch)
        if (!named[ch])
            SilenceSoundBufs(&list.bufs[ch], 1, frames);

    // When two channels name one entry, the later channel's copy is the one left in it.
    const int64_t fileChannels = reader->GetNumChans();
    const int64_t length = reader->GetNumSamples();
    const bool loop = state.IsLoop();
    // A looped empty file has no position to wrap to, and the modulo below would divide by zero.
    if (loop && length == 0) {
        list.Clear();
        state.flags |= KCStreamState::kPositionValid;
        return eGenericErr;
    }
    // The position wraps into the file: with 1000 frames, -10 becomes 990 and 2500 becomes 500.
    if (loop && (state.position < 0 || state.position >= length))
        state.position = int32_t(((int64_t(state.position) % length) + length) % length);
    // One pull reads the file one way from start to end: the switch is made
    // only while no pull runs, and this load sees the ring it published.
    const bool fromRing = readingAhead.load(std::memory_order_acquire);
    // A stereo file into a stereo block interleaved in one piece of memory,
    // channel for channel: each run is interleaved in one pass.
    const bool stereoPair = channels == 2 && fileChannels >= 2 && destination[0] == 0 &&
                            destination[1] == 1 && list.bufs[0].data &&
                            list.bufs[1].data == list.bufs[0].data + 1 &&
                            list.bufs[0].stride == 2 && list.bufs[1].stride == 2;

    // The block is filled in runs of frames that come from one piece of the
    // file in memory (or are silence), up to the file's end. Looped, a run
    // from the ring may go on past the wrap: the ring holds the frames in
    // the order they play.
    for (int64_t f = 0; f < frames;) {
        // Unlooped, frames before 0 or at the end are silence. A run stops at frame 0 or at the
        // file's end, so position -100 gives at most 100 silent frames first.
        const int64_t pos = state.position;
        const bool before = !loop && pos < 0;
        const bool atEnd = !loop && pos >= length;
        const bool silent = before || atEnd || state.IsSilent();
        int64_t run = frames - f;
        if (before)
            run = std::min(run, -pos);
        else if (!loop && !atEnd)
            run = std::min(run, length - pos);
        Frames held;
        if (!silent) {
            // A looped run is bounded only by the frames held: the window stops at the file's end,
            // while the ring may run past the wrap.
            if (KTErr status = FramesAt(pos, loop, fromRing, held)) {
                list.Clear();
                return status;
            }
            // The loop breaks with the position left at pos, so the next pull asks for these
            // frames again.
            if (!held.data) {
                // Not read ahead yet: silence, and the frames play later.
                for (uint32_t ch = 0; ch < channels; ++ch)
                    if (float* out = list.bufs[destination[ch]].data)
                        for (int64_t j = f; j < frames; ++j)
                            out[j * list.bufs[destination[ch]].stride] = 0.0f;
                underruns.fetch_add(1, std::memory_order_relaxed);
                break;
            }
            // The run is never longer than the frames the window or ring holds.
            run = std::min(run, held.frames);
        }
        if (stereoPair && !silent)
            InterleaveStereo(held.data, held.data + held.stride, run, list.bufs[0].data + 2 * f);
        else
            CopyRun(list, destination, held, silent, f, run);
        // Only frames taken from the ring are reported, so the ring frees a block only once it has
        // been played to its end.
        if (!silent && fromRing)
            ahead->Played(run, loop);
        if (!loop) {
            // At the end the position stays put, so later pulls stay silent.
            if (!atEnd)
                state.position = int32_t(pos + run);
        } else {
            // With 1000 frames, pos 990 and a run of 50 from the ring, the position becomes 40.
            state.position = int32_t((pos + run) % length);
            state.flags |= KCStreamState::kPositionValid;
        }
        f += run;
    }
    // These values let a ring started later begin where this pull stopped.
    lastPosition.store(state.position, std::memory_order_relaxed);
    lastLoop.store(loop, std::memory_order_relaxed);
    // Delivery is signalled only when the entry mapped from the last channel has memory.
    if (channels > 0 && list.bufs[destination[channels - 1]].data)
        state.SetSamplesDelivered();
    return eNoErr;
}
