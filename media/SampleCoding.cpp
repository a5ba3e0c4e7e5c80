#include "media/SampleCoding.h"

#include "core/SimdPath.h"
#include "media/Ditherer.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace cv::media {

int16_t alawDecode(uint8_t byte)
{
    const int a = byte ^ 0x55;
    int t = (a & 0x0F) << 4;
    const int s = (a & 0x70) >> 4;
    if (s == 0)
        t += 8;
    else if (s == 1)
        t += 0x108;
    else
        t = (t + 0x108) << (s - 1);
    return int16_t((a & 0x80) ? t : -t);
}

int16_t mulawDecode(uint8_t byte)
{
    const int u = ~byte & 0xFF;
    const int t = (((u & 0x0F) << 3) + 0x84) << ((u & 0x70) >> 4);
    return int16_t((byte & 0x80) ? t - 0x84 : 0x84 - t);
}

uint8_t alawEncode(int32_t q)
{
    const int sign = q >= 0 ? 0x80 : 0;
    int d = q >= 0 ? q : -q;
    int code;
    if (d > 32635) {
        d = 32635;
        code = 7 * 16 + ((d >> (7 + 3)) & 0x0F);
    } else if (d < 256) {
        code = d / 16;
    } else {
        const int exponent = std::bit_width(unsigned(d >> 8)); // 1 for 1, 2 for 2..3 ... 7 for 64..127
        code = exponent * 16 + ((d >> (exponent + 3)) & 0x0F);
    }
    return uint8_t((code | sign) ^ 0x55);
}

uint8_t mulawEncode(int32_t q)
{
    const int sign = q < 0 ? 0x80 : 0;
    int d = q >= 0 ? q : -q;
    int exponent;
    if (d > 32635) {
        d = 0x7FFF;
        exponent = 7;
    } else {
        d += 0x84;
        const int top = d >> 7;
        exponent = top <= 1 ? 0 : std::bit_width(unsigned(top)) - 1;
    }
    return uint8_t(~(exponent * 16 + ((d >> (exponent + 3)) & 0x0F) + sign));
}

namespace {

inline uint16_t byteswap(uint16_t v) { return __builtin_bswap16(v); }
inline uint32_t byteswap(uint32_t v) { return __builtin_bswap32(v); }
inline uint64_t byteswap(uint64_t v) { return __builtin_bswap64(v); }

struct CompandTables {
    std::array<float, 256> alaw;
    std::array<float, 256> mulaw;
    CompandTables()
    {
        for (int i = 0; i < 256; ++i) {
            alaw[size_t(i)] = float(alawDecode(uint8_t(i))) * (1.0f / 32768.0f);
            mulaw[size_t(i)] = float(mulawDecode(uint8_t(i))) * (1.0f / 32768.0f);
        }
    }
};

const CompandTables &compandTables()
{
    static const CompandTables tables;
    return tables;
}

template <typename T>
inline T load(const uint8_t *p)
{
    T v;
    std::memcpy(&v, p, sizeof(T));
    return v;
}

template <typename T>
inline T loadSwapped(const uint8_t *p, bool swap)
{
    T v = load<T>(p);
    if (swap)
        v = byteswap(v);
    return v;
}

// Frame-major walk: one pass over the interleaved bytes, the channel runs filled side by side.
template <int Bytes, typename Convert>
void deinterleave(const uint8_t *bytes, int channels, int64_t n, float *const *out, Convert convert)
{
    if (channels == 1) {
        float *o = out[0];
        for (int64_t j = 0; j < n; ++j)
            o[j] = convert(bytes + j * Bytes);
        return;
    }
    if (channels == 2) {
        float *l = out[0];
        float *r = out[1];
        for (int64_t j = 0; j < n; ++j) {
            const uint8_t *p = bytes + j * 2 * Bytes;
            l[j] = convert(p);
            r[j] = convert(p + Bytes);
        }
        return;
    }
    const int64_t stride = int64_t(channels) * Bytes;
    for (int c = 0; c < channels; ++c) {
        float *o = out[c];
        const uint8_t *p = bytes + c * Bytes;
        for (int64_t j = 0; j < n; ++j)
            o[j] = convert(p + j * stride);
    }
}

template <int Bytes, typename Convert>
void decodeAs(const uint8_t *bytes, int channels, int64_t n, float *const *out, Convert convert)
{
    deinterleave<Bytes>(bytes, channels, n, out, convert);
}

#if defined(__x86_64__) || defined(__i386__)
// Little-endian 24-bit, one or two channels, eight samples at a time: each sample's three
// bytes are shuffled into the top of a 32-bit lane, which is the sample times 2^8 exactly,
// and scaled by 2^-31 (exact too). A 16-byte load at byte 12 serves the upper four; the
// loop stops while whole frames still follow, so no load reaches past the bytes. Returns
// the frames done.
[[gnu::target("avx2")]] int64_t decodeS24leWide(const uint8_t *bytes, int channels, int64_t n, float *const *out)
{
    const __m256i spread = _mm256_setr_epi8(-1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11,
                                            -1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11);
    const __m256 scale = _mm256_set1_ps(1.0f / 2147483648.0f);
    const int64_t framesPerStep = 8 / channels;
    int64_t j = 0;
    // Each step reads 28 bytes of the 24 it decodes: 4 more frame bytes must follow.
    for (; (j + framesPerStep) * channels * 3 + 4 <= n * channels * 3; j += framesPerStep) {
        const uint8_t *p = bytes + j * channels * 3;
        const __m256i raw = _mm256_set_m128i(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 12)),
                                             _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
        const __m256 v = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_shuffle_epi8(raw, spread)), scale);
        if (channels == 1) {
            _mm256_storeu_ps(out[0] + j, v);
        } else {
            const __m256 split = _mm256_permutevar8x32_ps(v, _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7));
            _mm_storeu_ps(out[0] + j, _mm256_castps256_ps128(split));
            _mm_storeu_ps(out[1] + j, _mm256_extractf128_ps(split, 1));
        }
    }
    return j;
}
#endif

// Little-endian 24-bit, the common case of 24-bit files: a 4-byte load whose top byte
// is shifted out replaces three byte loads. The last frame is read byte by byte so that
// no load reaches past the buffer.
void decodeS24lePlain(const uint8_t *bytes, int channels, int64_t n, float *const *out)
{
    const auto safe = [](const uint8_t *p) {
        const int32_t v = int32_t((uint32_t(p[2]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[0]) << 8)) >> 8;
        return float(v) * (1.0f / 8388608.0f);
    };
    const auto fast = [](const uint8_t *p) {
        uint32_t word = load<uint32_t>(p);
        if constexpr (std::endian::native == std::endian::big)
            word = byteswap(word);
        return float(int32_t(word << 8) >> 8) * (1.0f / 8388608.0f);
    };
    deinterleave<3>(bytes, channels, n - 1, out, fast);
    const int64_t last = n - 1;
    const uint8_t *p = bytes + last * 3 * channels;
    for (int c = 0; c < channels; ++c)
        out[c][last] = safe(p + 3 * c);
}

void decodeS24le(const uint8_t *bytes, int channels, int64_t n, float *const *out)
{
    int64_t done = 0;
#if defined(__x86_64__) || defined(__i386__)
    if (channels <= 2 && core::simdAllows(core::SimdPath::Avx2))
        done = decodeS24leWide(bytes, channels, n, out);
#endif
    if (done == n)
        return;
    float *rest[2] = {out[0] + done, channels == 2 ? out[1] + done : nullptr};
    decodeS24lePlain(bytes + done * channels * 3, channels, n - done, channels <= 2 ? rest : out);
}

} // namespace

void decodeSamples(const uint8_t *bytes, SampleType type, bool bigEndian, int channels, int64_t n,
                   float *const *out)
{
    if (n <= 0 || channels <= 0)
        return;
    const bool swap = bigEndian != (std::endian::native == std::endian::big);
    switch (type) {
    case SampleU8:
        decodeAs<1>(bytes, channels, n, out, [](const uint8_t *p) { return float(int(*p) - 128) * (1.0f / 128.0f); });
        break;
    case SampleS8:
        decodeAs<1>(bytes, channels, n, out, [](const uint8_t *p) { return float(int8_t(*p)) * (1.0f / 128.0f); });
        break;
    case SampleS16:
        if (swap)
            decodeAs<2>(bytes, channels, n, out, [](const uint8_t *p) {
                return float(int16_t(byteswap(load<uint16_t>(p)))) * (1.0f / 32768.0f);
            });
        else
            decodeAs<2>(bytes, channels, n, out,
                        [](const uint8_t *p) { return float(load<int16_t>(p)) * (1.0f / 32768.0f); });
        break;
    case SampleS24:
        if (bigEndian)
            decodeAs<3>(bytes, channels, n, out, [](const uint8_t *p) {
                const int32_t v = int32_t((uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8)) >> 8;
                return float(v) * (1.0f / 8388608.0f);
            });
        else
            decodeS24le(bytes, channels, n, out);
        break;
    case SampleS32:
        decodeAs<4>(bytes, channels, n, out, [swap](const uint8_t *p) {
            return float(double(int32_t(loadSwapped<uint32_t>(p, swap))) * (1.0 / 2147483648.0));
        });
        break;
    case SampleF32:
        decodeAs<4>(bytes, channels, n, out,
                    [swap](const uint8_t *p) { return std::bit_cast<float>(loadSwapped<uint32_t>(p, swap)); });
        break;
    case SampleF64:
        decodeAs<8>(bytes, channels, n, out,
                    [swap](const uint8_t *p) { return float(std::bit_cast<double>(loadSwapped<uint64_t>(p, swap))); });
        break;
    case SampleALaw: {
        const float *table = compandTables().alaw.data();
        decodeAs<1>(bytes, channels, n, out, [table](const uint8_t *p) { return table[*p]; });
        break;
    }
    case SampleMuLaw: {
        const float *table = compandTables().mulaw.data();
        decodeAs<1>(bytes, channels, n, out, [table](const uint8_t *p) { return table[*p]; });
        break;
    }
    default:
        break;
    }
}

namespace {

template <typename T>
inline void store(uint8_t *p, T v, bool swap)
{
    if (swap)
        v = byteswap(v);
    std::memcpy(p, &v, sizeof(T));
}

constexpr int64_t kEncodeRun = 2048;

// Stores FRAMES frames of integers (channel c's run at q + c * STRIDE) as interleaved
// samples of BYTES bytes each, in file order.
template <int Bytes, typename Store>
void interleave(const int32_t *q, int64_t stride, int channels, int64_t frames, uint8_t *out, Store store)
{
    if (channels == 1) {
        for (int64_t j = 0; j < frames; ++j)
            store(out + j * Bytes, q[j]);
    } else if (channels == 2) {
        const int32_t *l = q;
        const int32_t *r = q + stride;
        for (int64_t j = 0; j < frames; ++j) {
            store(out + j * 2 * Bytes, l[j]);
            store(out + (j * 2 + 1) * Bytes, r[j]);
        }
    } else {
        for (int64_t j = 0; j < frames; ++j)
            for (int c = 0; c < channels; ++c)
                store(out + (j * channels + c) * Bytes, q[c * stride + j]);
    }
}

#if defined(__x86_64__) || defined(__i386__)
// Little-endian 24-bit stereo, four frames at a time: the two channels' integers are
// interleaved and the low three bytes of each gathered into twelve, stored as sixteen
// whose last four the next step overwrites; the loop stops while a frame still follows.
// Returns the frames done.
[[gnu::target("avx2")]] int64_t storeS24leStereoWide(const int32_t *l, const int32_t *r, int64_t m, uint8_t *out)
{
    const __m128i pack = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    int64_t j = 0;
    for (; j + 5 <= m; j += 4) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(l + j));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(r + j));
        uint8_t *p = out + j * 6;
        _mm_storeu_si128(reinterpret_cast<__m128i *>(p), _mm_shuffle_epi8(_mm_unpacklo_epi32(a, b), pack));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(p + 12), _mm_shuffle_epi8(_mm_unpackhi_epi32(a, b), pack));
    }
    return j;
}
#endif

// Little-endian 24-bit: each sample as a 4-byte store whose top byte the next sample
// overwrites, in place of three byte stores. The last frame of the output is stored byte
// by byte, so that nothing is written past its end.
void storeS24le(const int32_t *q, int channels, int64_t m, bool last, uint8_t *out)
{
    const auto wide = [](uint8_t *p, int32_t v) {
        uint32_t word = uint32_t(v);
        if constexpr (std::endian::native == std::endian::big)
            word = byteswap(word);
        std::memcpy(p, &word, 4);
    };
    int64_t done = 0;
#if defined(__x86_64__) || defined(__i386__)
    if (channels == 2 && core::simdAllows(core::SimdPath::Avx2))
        done = storeS24leStereoWide(q, q + m, m, out);
#endif
    const int64_t widely = last ? m - 1 : m;
    if (done < widely) {
        const int32_t *from = q + done;
        // The channels' runs stay M apart from the frame DONE on.
        interleave<3>(from, m, channels, widely - done, out + done * channels * 3, wide);
    }
    for (int c = 0; c < channels && widely < m; ++c) {
        const int32_t v = q[c * m + widely];
        uint8_t *p = out + (widely * channels + c) * 3;
        p[0] = uint8_t(v);
        p[1] = uint8_t(v >> 8);
        p[2] = uint8_t(v >> 16);
    }
}

void storeIntegers(const int32_t *q, SampleType type, bool bigEndian, bool swap, int channels, int64_t m, bool last,
                   uint8_t *out)
{
    switch (type) {
    case SampleU8:
        interleave<1>(q, m, channels, m, out, [](uint8_t *p, int32_t v) { *p = uint8_t(v + 128); });
        break;
    case SampleS8:
        interleave<1>(q, m, channels, m, out, [](uint8_t *p, int32_t v) { *p = uint8_t(v & 0xFF); });
        break;
    case SampleS16:
        interleave<2>(q, m, channels, m, out, [swap](uint8_t *p, int32_t v) { store(p, uint16_t(v), swap); });
        break;
    case SampleS24:
        if (bigEndian)
            interleave<3>(q, m, channels, m, out, [](uint8_t *p, int32_t v) {
                p[0] = uint8_t(v >> 16);
                p[1] = uint8_t(v >> 8);
                p[2] = uint8_t(v);
            });
        else
            storeS24le(q, channels, m, last, out);
        break;
    case SampleS32:
        interleave<4>(q, m, channels, m, out, [swap](uint8_t *p, int32_t v) { store(p, uint32_t(v), swap); });
        break;
    case SampleALaw:
        interleave<1>(q, m, channels, m, out, [](uint8_t *p, int32_t v) { *p = alawEncode(v); });
        break;
    case SampleMuLaw:
        interleave<1>(q, m, channels, m, out, [](uint8_t *p, int32_t v) { *p = mulawEncode(v); });
        break;
    default:
        break;
    }
}

} // namespace

void encodeSamples(const float *const *in, SampleType type, bool bigEndian, int channels, int64_t n,
                   Ditherer &ditherer, std::vector<int32_t> &scratch, uint8_t *out)
{
    if (n <= 0 || channels <= 0)
        return;
    const int bytes = bitsPerSample(type) / 8;
    if (bytes == 0)
        return;
    const bool swap = bigEndian != (std::endian::native == std::endian::big);
    const int64_t stride = int64_t(channels) * bytes;

    if (type == SampleF32 || type == SampleF64) {
        for (int c = 0; c < channels; ++c) {
            const float *x = in[c];
            uint8_t *p = out + c * bytes;
            if (type == SampleF32) {
                for (int64_t j = 0; j < n; ++j)
                    store(p + j * stride, std::bit_cast<uint32_t>(x[j]), swap);
            } else {
                for (int64_t j = 0; j < n; ++j)
                    store(p + j * stride, std::bit_cast<uint64_t>(double(x[j])), swap);
            }
        }
        return;
    }

    // Quantised a run of frames at a time, all channels side by side, and then stored in
    // file order: one pass over the output bytes, with the integers still in the cache.
    const int64_t run = std::min<int64_t>(n, kEncodeRun);
    if (scratch.size() < size_t(run * channels))
        scratch.resize(size_t(run * channels));
    const int bits = decodedBits(type);
    for (int64_t at = 0; at < n; at += run) {
        const int64_t m = std::min(run, n - at);
        for (int c = 0; c < channels; ++c)
            ditherer.quantize(c, in[c] + at, m, bits, scratch.data() + c * m);
        storeIntegers(scratch.data(), type, bigEndian, swap, channels, m, at + m == n, out + at * stride);
    }
}

} // namespace cv::media
