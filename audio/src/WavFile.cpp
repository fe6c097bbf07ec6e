/*
 * Reads and writes WAV audio as planar float channels. cWavFileRead checks the RIFF header, walks
 * chunk headers to find the first format and data chunks, and records the frame size and frame
 * count. Later reads pull whole I/O chunks through ReadRawFrames, which skips the seek when the
 * file cursor is already in place, and Deinterleave turns 16-, 24- or 32-bit frames into one float
 * run per channel. GetConvertedDataAsFloat instead streams the data through a sample-rate
 * converter. cWavFileWrite must write its header, which holds the final frame count, before any
 * samples; WriteFrames then converts and writes at most that many frames, and any failure stays in
 * fileStatus so Close skips the commit.
 */
#include "audio/WavFile.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "AudioFileIO.h"
#include "audio/KCOnTheFlySRC.h"
#include "foundation/KUException.h"

namespace {

// Bytes per I/O chunk. WavChunkBytes rounds it down to whole frames, and a frame larger than this
// is refused.
constexpr int32_t kChunkLimit = 4096;
// Chunks moved per system call: whole chunks, for throughput.
constexpr int32_t kChunksPerTransfer = 16;
// Format tags from the fmt chunk's first field: 1 is integer PCM, 3 is IEEE float, and 0xFFFE is
// the extensible header whose subformat starts at offset 24.
constexpr uint16_t kTagPCM = 1;
constexpr uint16_t kTagFloat = 3;
constexpr uint16_t kTagExtensible = 0xFFFE;
// Chunk headers walked before both "fmt " and "data" must have been met:
// real files carry a handful ("fact", "LIST", "bext", "JUNK", ...), so a
// file that goes on past this many is refused rather than walked to its
// end eight bytes at a time.
constexpr int kMaxChunksWalked = 4096;

// The 12-byte RIFF header: "RIFF" and "WAVE", or "kvIR" and "ver1" in the
// variant format. Recorders that may pass 4 GB write "RF64" or "BW64" with
// "WAVE" and a "data" size of 0xFFFFFFFF, which is clamped to the file like
// any size beyond it.
bool IsRiffWaveHeader(const unsigned char* h) {
    // Bytes 4 to 7, the RIFF size, are not checked; chunk sizes found later are bounded by the
    // file's size instead.
    const bool wave = std::memcmp(h + 8, "WAVE", 4) == 0;
    return (wave && (std::memcmp(h, "RIFF", 4) == 0 || std::memcmp(h, "RF64", 4) == 0 ||
                     std::memcmp(h, "BW64", 4) == 0)) ||
           (std::memcmp(h, "kvIR", 4) == 0 && std::memcmp(h + 8, "ver1", 4) == 0);
}

// Little-endian field access, as RIFF stores every number: Get16 of the bytes 0x34 0x12 is 0x1234.
uint16_t Get16(const unsigned char* p) {
    return uint16_t(p[0] | (p[1] << 8));
}
uint32_t Get32(const unsigned char* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
// Only the low 16 bits of v are stored, so a negative int16 passed as uint32_t still writes its
// two's-complement bytes.
void Put16(unsigned char* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void Put32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

// The only depths either class converts; anything else is refused while parsing and in
// CheckFormat.
bool IsSupportedDepth(int32_t bits) {
    return bits == 16 || bits == 24 || bits == 32;
}

// Comparing against lo and hi before the cast keeps an out-of-range float away from the integer
// conversion. With scale 32768, 1.0 gives 32768 and clips to 32767, while -1.0 gives -32768
// exactly.
int32_t ToInt(float x, float scale, int32_t lo, int32_t hi) {
    const float s = x * scale;
    if (!(s == s))
        return 0; // NaN
    if (s <= float(lo))
        return lo;
    if (s >= float(hi))
        return hi;
    // lrint rounds in the current mode, which by default is to nearest with ties to even, the same
    // as the vector conversion in ToInts.
    return static_cast<int32_t>(std::lrint(s));
}

// n samples scaled, clipped to [lo, hi] and rounded to the nearest integer
// (NaN becomes 0), into out.
void ToInts(const float* in, int64_t n, float scale, int32_t lo, int32_t hi, int32_t* out) {
    int64_t i = 0;
#if defined(__SSE2__)
    const __m128 vs = _mm_set1_ps(scale), vlo = _mm_set1_ps(float(lo)),
                 vhi = _mm_set1_ps(float(hi));
    // Four lanes at a time, clamped with max and then min. The ordered mask is all ones where a
    // lane holds a number, so the AND zeroes the lanes that held NaN, because a zero bit pattern
    // is 0.0f. The tail loop below takes the last n mod 4 samples.
    for (; i + 4 <= n; i += 4) {
        __m128 v = _mm_mul_ps(_mm_loadu_ps(in + i), vs);
        const __m128 ordered = _mm_cmpord_ps(v, v);
        v = _mm_and_ps(_mm_min_ps(_mm_max_ps(v, vlo), vhi), ordered);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_cvtps_epi32(v));
    }
#endif
    for (; i < n; ++i)
        out[i] = ToInt(in[i], scale, lo, hi);
}

// Stereo 16-bit frames to two planar channels, each sample times k.
void StereoInt16ToFloats(const unsigned char* raw, int64_t frames, float k, float* left,
                         float* right) {
    int64_t f = 0;
#if defined(__SSE2__)
    const __m128 vk = _mm_set1_ps(k);
    // Each step takes 16 bytes, which is four L/R frames. Unpacking v with itself puts every
    // 16-bit sample in the high half of a 32-bit lane, and the arithmetic shift by 16 sign-extends
    // it, so lo holds L0 R0 L1 R1 and hi holds L2 R2 L3 R3.
    for (; f + 4 <= frames; f += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(raw + 4 * f));
        const __m128 lo =
            _mm_mul_ps(_mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16)), vk);
        const __m128 hi =
            _mm_mul_ps(_mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16)), vk);
        // Shuffle (2,0,2,0) picks lanes 0 and 2 of lo and then of hi, giving L0 L1 L2 L3;
        // (3,1,3,1) gives the right samples in the same way.
        _mm_storeu_ps(left + f, _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0)));
        _mm_storeu_ps(right + f, _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1)));
    }
#endif
    for (; f < frames; ++f) {
        left[f] = float(int16_t(Get16(raw + 4 * f))) * k;
        right[f] = float(int16_t(Get16(raw + 4 * f + 2))) * k;
    }
}

#if defined(__SSE2__)
// Four samples to 32-bit integers scaled and clamped to the 16-bit range, as
// ToInt with 32768 and [-32768, 32767] does (a NaN gives 0).
inline __m128i FourToInt16Range(const float* in) {
    // A NaN lane ends up at 0: max and min pass their second operand when v is NaN, and the
    // ordered mask then clears the bits.
    const __m128 v = _mm_mul_ps(_mm_loadu_ps(in), _mm_set1_ps(32768.0f));
    const __m128 ordered = _mm_cmpord_ps(v, v);
    const __m128 clamped = _mm_min_ps(_mm_max_ps(v, _mm_set1_ps(-32768.0f)), _mm_set1_ps(32767.0f));
    return _mm_cvtps_epi32(_mm_and_ps(clamped, ordered));
}
#endif

// Two planar channels to stereo 16-bit frames, as ToInts with 32768 and
// [-32768, 32767] does.
void FloatsToStereoInt16(const float* left, const float* right, int64_t frames,
                         unsigned char* out) {
    int64_t f = 0;
#if defined(__SSE2__)
    for (; f + 4 <= frames; f += 4) {
        const __m128i l = FourToInt16Range(left + f);
        const __m128i r = FourToInt16Range(right + f);
        // Unpacking the two channels gives l0 r0 l1 r1 and l2 r2 l3 r3. The saturating pack to 16
        // bits changes nothing, because every value is already within [-32768, 32767], and it
        // yields eight interleaved samples in 16 bytes.
        const __m128i packed = _mm_packs_epi32(_mm_unpacklo_epi32(l, r), _mm_unpackhi_epi32(l, r));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * f), packed);
    }
#endif
    for (; f < frames; ++f) {
        Put16(out + 4 * f, uint32_t(ToInt(left[f], 32768.0f, -32768, 32767)));
        Put16(out + 4 * f + 2, uint32_t(ToInt(right[f], 32768.0f, -32768, 32767)));
    }
}

// Samples to 16-bit integers in the same order, as ToInts with 32768 and
// [-32768, 32767] does.
void FloatsToInt16(const float* in, int64_t n, unsigned char* out) {
    int64_t i = 0;
#if defined(__SSE2__)
    // Eight samples per step fill one 16-byte store.
    for (; i + 8 <= n; i += 8)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i),
                         _mm_packs_epi32(FourToInt16Range(in + i), FourToInt16Range(in + i + 4)));
#endif
    for (; i < n; ++i)
        Put16(out + 2 * i, uint32_t(ToInt(in[i], 32768.0f, -32768, 32767)));
}

} // namespace

// Bytes of one I/O chunk: the largest multiple of the frame size within kChunkLimit, or 0 when a
// frame is empty or bigger than the limit. For 24-bit stereo a frame is 6 bytes and 4096 / 6 =
// 682, giving 4092; 32-bit audio with 1025 channels needs 4100 bytes a frame and gives 0.
int32_t WavChunkBytes(int32_t bitsPerSample, int32_t channels) {
    const int64_t block = int64_t(bitsPerSample) * channels / 8;
    if (block <= 0 || block > kChunkLimit)
        return 0;
    return int32_t(block * (kChunkLimit / block));
}

// ---------------------------------------------------------------------------
// Reader

cWavFileRead::cWavFileRead(const kvFM::KCStPath& path)
    : filePath(path), file(std::make_unique<KCAudioFileIO>()) {
    // ParseWAV runs only on a file that opened. It may set problem itself, and the generic reason
    // below is used only when it did not; the status goes to SetError whatever it is, eNoErr
    // included.
    KTErr status = file->OpenForReading(path);
    if (status == eNoErr)
        status = ParseWAV();
    else
        problem = "cannot be opened (" + std::string(KTErrReason(status)) + ")";
    if (status != eNoErr && problem.empty())
        problem = "cannot be read (" + std::string(KTErrReason(status)) + ")";
    SetError(status);
}

cWavFileRead::~cWavFileRead() = default;

// Empty unless the data chunk's header claims more frames than the file holds, as when its size
// was clamped to the file. For 16-bit stereo with a declared size of 4000 bytes and only 1000
// bytes present, it reports 1000 frames promised and 250 held.
std::string cWavFileRead::GetShortfall() const {
    if (!IsValid() || promisedSamples <= numSamples)
        return std::string();
    const auto frames = [](int64_t n) {
        return std::to_string(n) + (n == 1 ? " frame" : " frames");
    };
    return "the header promises " + frames(promisedSamples) + ", the file holds " +
           frames(numSamples) + ": it ends early (premature end of file)";
}

// Sets problem to a readable reason for each refusal it detects itself; an I/O failure returns its
// status and leaves problem empty.
KTErr cWavFileRead::ParseWAV() {
    uint64_t fileSize = 0;
    KTErr status = file->GetSize(fileSize);
    if (status != eNoErr)
        return status;

    // The RIFF header first: anything else is no WAV file, refused before
    // a single chunk is walked.
    unsigned char riff[12];
    size_t got = 0;
    // A file shorter than 12 bytes is not read at all, so got stays 0 and the file is refused
    // below.
    if (fileSize >= sizeof riff && (status = file->Read(riff, sizeof riff, got)) != eNoErr)
        return status;
    if (got < sizeof riff || !IsRiffWaveHeader(riff)) {
        problem = "not a WAV file";
        return eGenericErr;
    }

    // Walk the chunk headers behind it, each step over a whole chunk, within
    // the file; the format tag does not decide how the data is read.
    bool haveFormat = false, haveData = false;
    unsigned char fmt[40] = {};
    uint32_t fmtSize = 0;
    uint64_t dataSize = 0;
    uint64_t promisedSize = 0; // as the data chunk's header gives it
    uint64_t pos = 12;
    int walked = 0;
    // The walk stops at the file's end, once both chunks have been seen, or when fewer than 8
    // bytes remain for a header. Only the first fmt chunk and the first data chunk count; later
    // duplicates are stepped over.
    while (pos + 8 <= fileSize && !(haveFormat && haveData)) {
        if (++walked > kMaxChunksWalked) {
            problem = "more than " + std::to_string(kMaxChunksWalked) +
                      " chunks before its format and data";
            return eGenericErr;
        }
        unsigned char header[8];
        size_t done = 0;
        // Every header is reached by an explicit seek, because the previous step may have read
        // part of a chunk body or none of it.
        if ((status = file->Seek(pos)) != eNoErr ||
            (status = file->Read(header, 8, done)) != eNoErr)
            return status;
        if (done < 8)
            break;
        const uint64_t size = Get32(header + 4);
        const uint64_t body = pos + 8;
        // The body is read right after its header, so no seek is needed. At most 40 bytes are
        // kept; fewer than 16, or a read cut short by the file's end, would leave the fields read
        // below missing.
        if (std::memcmp(header, "fmt ", 4) == 0 && !haveFormat) {
            fmtSize = uint32_t(std::min<uint64_t>(size, sizeof fmt));
            if ((status = file->Read(fmt, fmtSize, done)) != eNoErr)
                return status;
            haveFormat = fmtSize >= 16 && done == fmtSize;
            if (!haveFormat) {
                problem = "damaged WAV format chunk";
                return eGenericErr;
            }
        } else if (std::memcmp(header, "data", 4) == 0 && !haveData) {
            // The data's position and size are only noted here; nothing of its body is read while
            // parsing.
            dataOffset = int64_t(body);
            promisedSize = size;
            // body never exceeds fileSize, because the loop requires pos + 8 to lie within the
            // file, so this subtraction cannot wrap.
            dataSize = std::min(size, fileSize - body); // a size beyond the file is clamped
            haveData = true;
        }
        // A chunk body of odd size is followed by one pad byte. size is at most 0xFFFFFFFF, so pos
        // stays well within 64 bits, and a size that runs past the file simply ends the loop.
        pos = body + size + (size & 1);
    }
    if (!haveFormat || !haveData) {
        problem = "not a WAV file";
        return eGenericErr;
    }

    // Fields of the fmt body: the tag at 0, the channel count at 2, the sample rate at 4 and the
    // bits per sample at 14.
    const uint16_t tag = Get16(fmt);
    numChans = Get16(fmt + 2);
    // The rate is capped at INT32_MAX, so a huge stored value stays positive and is refused as too
    // high instead of wrapping negative.
    sampleRate = int32_t(std::min<uint32_t>(Get32(fmt + 4), INT32_MAX));
    bitDepth = Get16(fmt + 14);
    // 32 bits are integers when the format says PCM, plainly or in an
    // extensible header; 23 bits (the variant's marking) and every other tag
    // mean floats.
    const bool pcm =
        tag == kTagPCM || (tag == kTagExtensible && fmtSize >= 26 && Get16(fmt + 24) == kTagPCM);
    // int32Data is decided before 23 is remapped, so the variant's 23-bit marking always reads as
    // floats.
    int32Data = bitDepth == 32 && pcm;
    if (bitDepth == 23)
        bitDepth = 32;

    if (numChans < 1 || numChans > kWavMaxChannels) {
        problem = std::to_string(numChans) + " channels (1 to 10 are read)";
        return eGenericErr;
    }
    if (sampleRate > kWavMaxSampleRate || sampleRate < 1) {
        problem = "sample rate " + std::to_string(sampleRate) + " Hz (1 to 192000 Hz are read)";
        // A rate that is too high returns its own status, kWavRateTooHigh, so callers can tell it
        // apart from other refusals; a rate below 1 is a plain error.
        return sampleRate < 1 ? eGenericErr : kWavRateTooHigh;
    }
    if (!IsSupportedDepth(bitDepth)) {
        problem = std::to_string(bitDepth) + "-bit samples (16, 24 and 32 bits are read)";
        return eGenericErr;
    }
    const int64_t block = int64_t(bitDepth / 8) * numChans;
    // Trailing bytes short of a frame are dropped. 24-bit stereo has 6-byte frames, so 1000 data
    // bytes give 166 frames with 4 bytes left over. An empty data chunk passes with 0 frames.
    numSamples = int64_t(dataSize) / block;
    promisedSamples = int64_t(promisedSize) / block;
    if (numSamples == 0 && dataSize > 0) {
        problem = "no whole frame in its data (" + std::to_string(dataSize) +
                  (dataSize == 1 ? " byte, " : " bytes, ") + std::to_string(block) + " to a frame)";
        return eGenericErr;
    }
    chunkBytes = WavChunkBytes(bitDepth, numChans);
    return eNoErr;
}

// Converts interleaved frames to planar floats, with channel c starting at dst + c * stride.
// Samples are scaled so that full-scale integers map to about [-1, 1). Any other depth leaves dst
// untouched.
void cWavFileRead::Deinterleave(const unsigned char* raw, int64_t frames, float* dst,
                                int64_t stride) const {
    if (frames <= 0)
        return; // nothing to convert (and `raw` may hold nothing at all)
    const int32_t channels = numChans;
    switch (bitDepth) {
    case 16: {
        constexpr float k = 1.0f / 32768.0f;
        if (channels == 2) {
            // Stereo 16-bit takes the vector path.
            StereoInt16ToFloats(raw, frames, k, dst, dst + stride);
            break;
        }
        for (int32_t c = 0; c < channels; ++c) {
            const unsigned char* p = raw + 2 * c;
            float* out = dst + c * stride;
            for (int64_t f = 0; f < frames; ++f, p += 2 * channels)
                out[f] = float(int16_t(Get16(p))) * k;
        }
        break;
    }
    case 24: {
        constexpr float k = 1.0f / 8388608.0f;
        for (int32_t c = 0; c < channels; ++c) {
            const unsigned char* p = raw + 3 * c;
            float* out = dst + c * stride;
            for (int64_t f = 0; f < frames; ++f, p += 3 * channels) {
                // The three little-endian bytes go to the top of a 32-bit word, and the arithmetic
                // shift right by 8 sign-extends them. Bytes FF FF FF become 0xFFFFFF00 and then
                // -1; bytes 00 00 80 become -8388608, which gives -1.0.
                const int32_t v =
                    int32_t(uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24) >> 8;
                out[f] = float(v) * k;
            }
        }
        break;
    }
    case 32: {
        for (int32_t c = 0; c < channels; ++c) {
            const unsigned char* p = raw + 4 * c;
            float* out = dst + c * stride;
            if (int32Data) {
                constexpr float k = 1.0f / 2147483648.0f;
                for (int64_t f = 0; f < frames; ++f, p += 4 * channels)
                    out[f] = float(int32_t(Get32(p))) * k;
            } else {
                // Float samples are copied bytewise, which reads a possibly unaligned value
                // without reinterpreting the pointer.
                for (int64_t f = 0; f < frames; ++f, p += 4 * channels)
                    std::memcpy(&out[f], p, 4);
            }
        }
        break;
    }
    default:
        break;
    }
}

// Reads stride frames per channel from the start of the data. When stride is larger than
// numSamples, the extra frames come back as silence. A null dst is accepted only with stride 0,
// which reads nothing.
KTErr cWavFileRead::GetSampleDataAsFloat(float* dst, int64_t stride) {
    if (!IsValid())
        return GetError();
    if (stride < 0 || (!dst && stride > 0))
        return eMemNullPointer;
    const KTErr status = ReadFramesAsFloat(0, stride, dst, stride);
    fileStatus = status;
    return status;
}

KTErr cWavFileRead::ReadFramesAsFloat(int64_t first, int64_t count, float* dst, int64_t stride) {
    if (!IsValid())
        return GetError();
    // stride must be at least count, so that one channel's frames cannot run into the next
    // channel's.
    if (first < 0 || count < 0 || stride < count || (!dst && count > 0))
        return eMemNullPointer;
    if (count == 0)
        return eNoErr;
    const int64_t block = int64_t(bitDepth / 8) * numChans;
    // Sixteen chunks go in each transfer. For 16-bit stereo, 4096 / 4 = 1024 frames fit a chunk,
    // so each read moves 16384 frames, or 64 KiB.
    const int64_t framesPerTransfer = int64_t(chunkBytes / block) * kChunksPerTransfer;
    KTErr status = eNoErr;
    int64_t f = 0;
    while (status == eNoErr && f < count) {
        const int64_t want = std::min(framesPerTransfer, count - f);
        int64_t got = 0;
        // readBuffer grows to the largest transfer and is reused. got may fall short at the end of
        // the data or on a failed read, and only those frames are converted.
        status = ReadRawFrames(first + f, want, readBuffer, got);
        Deinterleave(readBuffer.data(), got, dst + f, stride);
        f += got;
        if (got < want)
            break; // the file's end
    }
    // Whatever could not be read is silence, never stale memory.
    for (int32_t c = 0; c < numChans; ++c)
        std::fill(dst + c * stride + f, dst + c * stride + count, 0.0f);
    return status;
}

// Reads up to count raw frames, starting at frame first, into raw; it reads fewer when the data
// ends, and got is the number of whole frames actually read. A start at or past numSamples reads
// nothing and still succeeds.
KTErr cWavFileRead::ReadRawFrames(int64_t first, int64_t count, KTUninitBuffer<unsigned char>& raw,
                                  int64_t& got) {
    got = 0;
    if (!IsValid())
        return GetError();
    if (first < 0 || count < 0)
        return eMemNullPointer;
    const int64_t block = int64_t(bitDepth / 8) * numChans;
    const int64_t frames = std::clamp<int64_t>(numSamples - first, 0, count);
    try {
        // The buffer only grows, and an allocation failure becomes eMemNewFailed instead of an
        // exception.
        if (raw.size() < size_t(frames * block))
            raw.resize(size_t(frames * block));
    } catch (const std::bad_alloc&) {
        return eMemNewFailed;
    }
    if (frames == 0)
        return eNoErr;
    // Reads that follow each other need no seek.
    const int64_t offset = dataOffset + first * block;
    // cursor holds the file position after the last successful read, or -1 when it is unknown. It
    // is cleared before seeking, so a failed seek forces a fresh seek on the next call.
    if (offset != cursor) {
        cursor = -1;
        if (const KTErr status = file->Seek(uint64_t(offset)); status != eNoErr)
            return status;
    }
    size_t done = 0;
    const KTErr status = file->Read(raw.data(), size_t(frames * block), done);
    cursor = status == eNoErr ? offset + int64_t(done) : -1;
    got = int64_t(done) / block;
    if (status == eNoErr && got < frames)
        return eFMEndOfFile; // the file shrank since it was parsed
    return status;
}

// Lets a caller that fetched frames with ReadRawFrames convert them the same way ReadFramesAsFloat
// does.
void cWavFileRead::ConvertRawFrames(const unsigned char* raw, int64_t frames, float* dst,
                                    int64_t stride) const {
    Deinterleave(raw, frames, dst, stride);
}

// Resamples the data from sampleRate to outRate into outFrames frames per channel, planar with
// stride outFrames. It reads from the start of the data regardless of earlier reads, and it fills
// with zeros whatever the converter did not produce.
KTErr cWavFileRead::GetConvertedDataAsFloat(float* dst, int64_t outFrames, int32_t outRate) {
    if (!IsValid())
        return GetError();
    if (!IsSupportedDepth(bitDepth))
        return eWrongObjectState;
    if (!dst || outFrames < 0)
        return eMemNullPointer;
    try {
        KCOnTheFlySRC src(sampleRate, outRate, eSRCDefault, numChans);
        KTErr status = eNoErr;
        if (!src.IsValid(status))
            return status;
        const int64_t block = int64_t(bitDepth / 8) * numChans;
        // Only as many input frames as outFrames outputs require are read, and never more than the
        // file holds.
        const int64_t inFrames =
            std::min<int64_t>(src.RateUnConvertLength(long(outFrames)), numSamples);
        const int64_t framesPerChunk = chunkBytes / block;
        cursor = -1; // the conversion reads on its own
        if ((status = file->Seek(uint64_t(dataOffset))) != eNoErr)
            return status;

        std::vector<unsigned char> raw(static_cast<size_t>(chunkBytes));
        // planar holds one chunk with each channel packed at stride n, so channel c of frame f
        // sits at c * n + f.
        std::vector<float> planar(size_t(framesPerChunk * numChans));
        float frame[KCOnTheFlySRC::kMaxChannels] = {};
        float produced[KCOnTheFlySRC::kMaxChannels] = {};
        int64_t done = 0;
        // OutSample sets need, each frame fed to the converter decrements it, and outputs are
        // drawn only while it is 0.
        long need = 0;
        // The file's frames, then one chunk of silence that flushes the filter.
        for (int64_t read = 0; read <= inFrames; read += framesPerChunk) {
            // The loop runs once past the data. With 2500 input frames and 1024-frame chunks it
            // reads 1024, 1024 and 452 frames; read then reaches 3072, and one chunk of zeros is
            // fed. With no input frames, the first pass is already the flush.
            const bool flush = read >= inFrames;
            const int64_t n = flush ? framesPerChunk : std::min(framesPerChunk, inFrames - read);
            if (flush) {
                std::fill(planar.begin(), planar.end(), 0.0f);
            } else {
                size_t got = 0;
                if ((status = file->Read(raw.data(), size_t(n * block), got)) != eNoErr)
                    return status;
                // A short read means the file no longer holds what parsing found.
                if (int64_t(got) < n * block)
                    return eFMEndOfFile;
                Deinterleave(raw.data(), n, planar.data(), n);
            }
            for (int64_t f = 0; f < n; ++f) {
                for (int32_t c = 0; c < numChans; ++c)
                    frame[c] = flush ? 0.0f : planar[size_t(c * n + f)];
                src.ReadSample(frame);
                // Drawing stops once outFrames outputs exist, even though input is still fed.
                while (done < outFrames && need == 0) {
                    src.OutSample(need, produced);
                    for (int32_t c = 0; c < numChans; ++c)
                        dst[done + c * outFrames] = produced[c];
                    ++done;
                }
                --need;
            }
            if (flush)
                break;
        }
        for (int32_t c = 0; c < numChans; ++c)
            std::fill(dst + c * outFrames + done, dst + (c + 1) * outFrames, 0.0f);
        return eNoErr;
    } catch (...) {
        return KUCurrentExceptionStatus();
    }
}

// ---------------------------------------------------------------------------
// Writer

cWavFileWrite::cWavFileWrite(const kvFM::KCStPath& path)
    : filePath(path), file(std::make_unique<KCAudioFileIO>()) {
    // A failure to create the file is recorded with SetError, and Close returns it again.
    SetError(file->CreateReplacing(path));
}

cWavFileWrite::~cWavFileWrite() {
    Close();
}

// Commits only when neither the creation nor any write failed; otherwise the file is closed
// without Commit. Once the file is no longer open, the stored status is returned.
KTErr cWavFileWrite::Close() {
    if (!file->IsOpen())
        return GetError() != eNoErr ? GetError() : fileStatus;
    if (GetError() != eNoErr || fileStatus != eNoErr) {
        file->Close(); // the target stays as it was
        return GetError() != eNoErr ? GetError() : fileStatus;
    }
    fileStatus = file->Commit();
    return fileStatus;
}

// A failure reported by the file's write result comes first. Otherwise the stored status becomes a
// short reason, which is empty when nothing failed.
std::string cWavFileWrite::GetProblem() const {
    if (!file->GetWriteResult().Ok())
        return kvFM::WriteFailureText(file->GetWriteResult());
    const KTErr status = GetError() != eNoErr ? GetError() : fileStatus;
    if (status == eNoErr)
        return std::string();
    return "cannot be written (" + std::string(KTErrReason(status)) + ")";
}

// Closes the file without calling Commit.
void cWavFileWrite::Discard() {
    file->Close();
}

// Writes the complete header with sizes computed from numSamples, so the frame count must be final
// before any sample is written. A PCM header is 44 bytes; a float header is 58, adding two bytes
// to the fmt body and the 12-byte fact chunk.
KTErr cWavFileWrite::SaveWAVHeader() {
    // fileFormat 1 selects the variant identifiers and, for floats, the 23-bit marking that the
    // reader maps back to 32-bit floats.
    const bool variant = fileFormat == 1;
    // 32-bit data are IEEE floats and say so; a tag other than PCM asks for
    // the format chunk's extension size (0 here) and a "fact" chunk with the
    // frame count, as other programs expect of such files.
    const bool floats = bitDepth == 32;
    const uint32_t formatSize = floats ? 18 : 16;
    const uint32_t headerSize = 12 + 8 + formatSize + (floats ? 12 : 0) + 8;
    const uint64_t block = uint64_t(bitDepth) * uint64_t(numChans) / 8;
    const uint64_t dataSize = uint64_t(numSamples) * block;
    // The RIFF size field holds the file's length minus 8, so the data may take at most 0xFFFFFFFF
    // minus the other header bytes: 36 for PCM and 50 for floats.
    if (dataSize > 0xFFFFFFFFull - (headerSize - 8)) {
        fileStatus = eFMFileSizeTooBig;
        return fileStatus;
    }
    // Sized for the longest layout; p - h is the length actually filled.
    unsigned char h[12 + 8 + 18 + 12 + 8] = {};
    unsigned char* p = h;
    const auto id = [&p](const char* text) {
        std::memcpy(p, text, 4);
        p += 4;
    };
    const auto u16 = [&p](uint32_t v) {
        Put16(p, v);
        p += 2;
    };
    const auto u32 = [&p](uint32_t v) {
        Put32(p, v);
        p += 4;
    };
    id(variant ? "kvIR" : "RIFF");
    u32(uint32_t(dataSize + headerSize - 8));
    id(variant ? "ver1" : "WAVE");
    id("fmt ");
    u32(formatSize);
    u16(floats ? kTagFloat : kTagPCM);
    u16(uint32_t(numChans));
    u32(uint32_t(sampleRate));
    // Bytes per second: 16-bit stereo at 44100 Hz gives 176400.
    u32(uint32_t(uint64_t(bitDepth) * uint64_t(numChans) * uint64_t(sampleRate) / 8));
    u16(uint32_t(block));
    u16(uint32_t(variant && floats ? 23 : bitDepth));
    if (floats) {
        u16(0); // no extension
        id("fact");
        u32(4);
        // The frame count fits 32 bits, since the size check bounds numSamples times a frame of at
        // least 4 bytes.
        u32(uint32_t(numSamples));
    }
    id("data");
    u32(uint32_t(dataSize));
    // Sets the transfer size and restarts the count that WriteFrames checks against numSamples.
    chunkBytes = WavChunkBytes(bitDepth, numChans);
    framesWritten = 0;
    fileStatus = file->Write(h, size_t(p - h));
    return fileStatus;
}

// Writes the header and then all numSamples frames from planar src, with channel c at src + c *
// numSamples.
KTErr cWavFileWrite::SaveSampleDataFromFloat(const float* src) {
    if (KTErr status = CheckFormat(); status != eNoErr)
        return status;
    if (!src && numSamples > 0) {
        fileStatus = eMemNullPointer;
        return fileStatus;
    }
    if (KTErr status = SaveWAVHeader(); status != eNoErr)
        return status;
    return WriteSampleFrames(src, numSamples, numSamples);
}

// Writes only the header. Frames then follow through WriteSampleFrames or WriteInterleavedFrames,
// in any number of calls, up to numSamples in total.
KTErr cWavFileWrite::BeginSampleData() {
    if (KTErr status = CheckFormat(); status != eNoErr)
        return status;
    return SaveWAVHeader();
}

KTErr cWavFileWrite::CheckFormat() {
    if (!IsValid())
        return GetError();
    if (!file->IsOpen())
        return eFMIllegalOpenFileRef;
    // A frame must fit one I/O chunk (which also keeps the block align
    // within its 16-bit field).
    if (!IsSupportedDepth(bitDepth) || numChans < 1 || WavChunkBytes(bitDepth, numChans) == 0 ||
        sampleRate < 1 || numSamples < 0) {
        fileStatus = eGenericErr;
        return fileStatus;
    }
    return eNoErr;
}

KTErr cWavFileWrite::WriteSampleFrames(const float* src, int64_t frames, int64_t stride) {
    // Planar input needs stride to be at least frames, so channels do not overlap; a failure
    // already stored is left for WriteFrames to return.
    if (fileStatus == eNoErr && stride < frames) {
        fileStatus = eGenericErr;
        return fileStatus;
    }
    return WriteFrames(src, frames, stride, 1);
}

// Interleaved input: one frame of numChans samples after another.
KTErr cWavFileWrite::WriteInterleavedFrames(const float* src, int64_t frames) {
    return WriteFrames(src, frames, 1, numChans);
}

// Stores count floats as samples of the current depth, step bytes apart in out. transferInts must
// hold count values for the strided 16-bit path and the 24-bit path. At 32 bits the floats' own
// bytes are written.
void cWavFileWrite::StoreSamples(const float* in, int64_t count, unsigned char* out, int64_t step) {
    switch (bitDepth) {
    case 16:
        // A step of 2 means the samples are contiguous, so the packed vector conversion applies.
        if (step == 2) {
            FloatsToInt16(in, count, out);
            break;
        }
        ToInts(in, count, 32768.0f, -32768, 32767, transferInts.data());
        for (int64_t i = 0; i < count; ++i, out += step)
            Put16(out, uint32_t(transferInts[size_t(i)]));
        break;
    case 24:
        ToInts(in, count, 8388608.0f, -8388608, 8388607, transferInts.data());
        for (int64_t i = 0; i < count; ++i, out += step) {
            const uint32_t v = uint32_t(transferInts[size_t(i)]);
            // The low three bytes of the two's-complement value, little-endian, so -1 becomes FF
            // FF FF.
            out[0] = uint8_t(v);
            out[1] = uint8_t(v >> 8);
            out[2] = uint8_t(v >> 16);
        }
        break;
    default:
        if (step == 4) {
            std::memcpy(out, in, size_t(count) * 4);
            break;
        }
        for (int64_t i = 0; i < count; ++i, out += step)
            std::memcpy(out, &in[i], 4);
        break;
    }
}

// Converts and writes frames in transfers of sixteen chunks. Channel c's samples start at src + c
// * channelStep. frameStep is only compared with numChans to detect interleaved input, where each
// frame's samples follow one another. Any failure is kept in fileStatus and returned by every
// later call.
KTErr cWavFileWrite::WriteFrames(const float* src, int64_t frames, int64_t channelStep,
                                 int64_t frameStep) {
    if (fileStatus != eNoErr)
        return fileStatus;
    if (chunkBytes == 0 || frames < 0) {
        fileStatus = eGenericErr;
        return fileStatus;
    }
    // The header promised numSamples frames: no more are written.
    if (frames > numSamples - framesWritten) {
        fileStatus = eGenericErr;
        return fileStatus;
    }
    if (frames == 0)
        return eNoErr;
    if (!src) {
        fileStatus = eMemNullPointer;
        return fileStatus;
    }
    const int32_t bytes = bitDepth / 8;
    const int64_t block = int64_t(bytes) * numChans;
    const int64_t framesPerTransfer = int64_t(chunkBytes / block) * kChunksPerTransfer;
    const bool interleaved = frameStep == numChans && channelStep == 1;
    try {
        // transferInts holds one int per sample converted in a single StoreSamples call: a whole
        // transfer when the input is interleaved, and one channel's n samples otherwise.
        transferBytes.resize(size_t(framesPerTransfer * block));
        transferInts.resize(size_t(framesPerTransfer * (interleaved ? numChans : 1)));
    } catch (const std::bad_alloc&) {
        fileStatus = eMemNewFailed;
        return fileStatus;
    }
    for (int64_t f0 = 0; f0 < frames; f0 += framesPerTransfer) {
        const int64_t n = std::min(framesPerTransfer, frames - f0);
        if (interleaved) {
            // The samples are stored in the file's own order.
            StoreSamples(src + f0 * numChans, n * numChans, transferBytes.data(), bytes);
        } else if (bitDepth == 16 && numChans == 2) {
            // Planar 16-bit stereo is packed pair by pair in one vector pass.
            FloatsToStereoInt16(src + f0, src + channelStep + f0, n, transferBytes.data());
        } else {
            // Each channel fills its own byte column. For 24-bit audio with 3 channels a frame is
            // 9 bytes, so channel 1 lands at offsets 3, 12, 21 and so on.
            for (int32_t c = 0; c < numChans; ++c)
                StoreSamples(src + c * channelStep + f0, n, transferBytes.data() + c * bytes,
                             block);
        }
        if ((fileStatus = file->Write(transferBytes.data(), size_t(n * block))) != eNoErr)
            return fileStatus;
        // Frames are counted only after a successful write.
        framesWritten += n;
    }
    return eNoErr;
}
