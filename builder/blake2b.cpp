/*
 * Computes BLAKE2b digests with either a portable or an AVX2 compression function, chosen once per
 * object. Update feeds 128-byte blocks to Compress and keeps back the latest one, because only
 * Final may compress a block with the last-block flag. The byte counter is advanced before each
 * compression, so it already includes the block being compressed. Both kernels read the same
 * constant tables and change only the eight chaining words.
 */
#include "builder/blake2b.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if (defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && !defined(_WIN32))
#define SDF_BLAKE2B_AVX2 1
#include <immintrin.h>
#endif

namespace sdf {
namespace {

// BLAKE2b's initialisation vector, the same eight words as SHA-512's. It seeds the chaining state
// and the lower half of the working state of every compression.
constexpr std::array<std::uint64_t, 8> kIv = {
    0x6a09e667f3bcc908ULL, 0xbb67ae8584caa73bULL, 0x3c6ef372fe94f82bULL, 0xa54ff53a5f1d36f1ULL,
    0x510e527fade682d1ULL, 0x9b05688c2b3e6c1fULL, 0x1f83d9abfb41bd6bULL, 0x5be0cd19137e2179ULL};

// Row r gives the order in which round r takes the sixteen message words; in round 1 the first G
// step mixes in words 14 and 10. There are twelve rounds but ten permutations, so the last two
// rows repeat the first two.
constexpr std::uint8_t kSigma[12][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
    {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4},
    {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
    {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13},
    {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
    {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11},
    {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
    {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5},
    {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3}};

// n must lie within 1 to 63, as a shift by 64 is undefined; the callers use 32, 24, 16 and 63.
constexpr std::uint64_t RotateRight(std::uint64_t x, int n) {
  return (x >> n) | (x << (64 - n));
}

std::uint64_t LoadLe64(const std::byte* p) {
  std::uint64_t value;
  // Copied rather than read through a cast pointer, since blocks taken straight from the caller's
  // input may have any alignment.
  std::memcpy(&value, p, sizeof value);
  if constexpr (std::endian::native == std::endian::big) value = __builtin_bswap64(value);
  return value;
}

// The portable kernel: one 128-byte block into the state `h`, with the byte counter t0, t1.
void CompressPortable(std::uint64_t* h, const std::byte* block, std::uint64_t t0,
                      std::uint64_t t1, bool last) {
  std::uint64_t m[16];
  for (int i = 0; i < 16; ++i) m[i] = LoadLe64(block + 8 * i);
  // The upper half starts from the initialisation vector, with the byte counter mixed into v12 and
  // v13. Inverting v14 marks the last block, so the same bytes compress differently in the middle
  // of a message and at its end.
  std::uint64_t v0 = h[0], v1 = h[1], v2 = h[2], v3 = h[3], v4 = h[4], v5 = h[5],
                v6 = h[6], v7 = h[7], v8 = kIv[0], v9 = kIv[1], v10 = kIv[2], v11 = kIv[3],
                v12 = kIv[4] ^ t0, v13 = kIv[5] ^ t1,
                v14 = last ? ~kIv[6] : kIv[6], v15 = kIv[7];
  // Written out per round so that every index is a constant and the state stays in registers;
  // a loop over an array of it runs at a third of the speed.
#define SDF_B2_G(a, b, c, d, x, y) \
  a = a + b + (x);                 \
  d = RotateRight(d ^ a, 32);      \
  c = c + d;                       \
  b = RotateRight(b ^ c, 24);      \
  a = a + b + (y);                 \
  d = RotateRight(d ^ a, 16);      \
  c = c + d;                       \
  b = RotateRight(b ^ c, 63);
// The first four steps mix the columns of the 4x4 state, the last four its diagonals. Each group
// touches all sixteen words once, which is what lets the vector kernel run its four steps
// together.
#define SDF_B2_ROUND(r)                                              \
  SDF_B2_G(v0, v4, v8, v12, m[kSigma[r][0]], m[kSigma[r][1]])        \
  SDF_B2_G(v1, v5, v9, v13, m[kSigma[r][2]], m[kSigma[r][3]])        \
  SDF_B2_G(v2, v6, v10, v14, m[kSigma[r][4]], m[kSigma[r][5]])       \
  SDF_B2_G(v3, v7, v11, v15, m[kSigma[r][6]], m[kSigma[r][7]])       \
  SDF_B2_G(v0, v5, v10, v15, m[kSigma[r][8]], m[kSigma[r][9]])       \
  SDF_B2_G(v1, v6, v11, v12, m[kSigma[r][10]], m[kSigma[r][11]])     \
  SDF_B2_G(v2, v7, v8, v13, m[kSigma[r][12]], m[kSigma[r][13]])      \
  SDF_B2_G(v3, v4, v9, v14, m[kSigma[r][14]], m[kSigma[r][15]])
  SDF_B2_ROUND(0) SDF_B2_ROUND(1) SDF_B2_ROUND(2) SDF_B2_ROUND(3) SDF_B2_ROUND(4) SDF_B2_ROUND(5)
  SDF_B2_ROUND(6) SDF_B2_ROUND(7) SDF_B2_ROUND(8) SDF_B2_ROUND(9) SDF_B2_ROUND(10) SDF_B2_ROUND(11)
#undef SDF_B2_ROUND
#undef SDF_B2_G
  h[0] ^= v0 ^ v8;
  // Both halves of the working state are folded into the old chaining value, not stored over it.
  h[1] ^= v1 ^ v9;
  h[2] ^= v2 ^ v10;
  h[3] ^= v3 ^ v11;
  h[4] ^= v4 ^ v12;
  h[5] ^= v5 ^ v13;
  h[6] ^= v6 ^ v14;
  h[7] ^= v7 ^ v15;
}


#ifdef SDF_BLAKE2B_AVX2
// The AVX2 kernel: the state as four rows of four words, so that the four G steps of a column
// (or, with rows b, c and d turned by one, two and three words, of a diagonal) run at once.
#define SDF_B2_AVX2 __attribute__((target("avx2"), always_inline)) inline

// Swapping the 32-bit halves of each 64-bit word is a rotation by 32.
SDF_B2_AVX2 __m256i Rotate32(__m256i x) {
  return _mm256_shuffle_epi32(x, _MM_SHUFFLE(2, 3, 0, 1));
}
// A rotation by whole bytes done as a byte shuffle: moving right by 24 bits makes source byte 3
// the new byte 0, within each word separately.
SDF_B2_AVX2 __m256i Rotate24(__m256i x) {
  const __m256i order = _mm256_setr_epi8(3, 4, 5, 6, 7, 0, 1, 2, 11, 12, 13, 14, 15, 8, 9, 10, 3,
                                         4, 5, 6, 7, 0, 1, 2, 11, 12, 13, 14, 15, 8, 9, 10);
  return _mm256_shuffle_epi8(x, order);
}
SDF_B2_AVX2 __m256i Rotate16(__m256i x) {
  const __m256i order = _mm256_setr_epi8(2, 3, 4, 5, 6, 7, 0, 1, 10, 11, 12, 13, 14, 15, 8, 9, 2,
                                         3, 4, 5, 6, 7, 0, 1, 10, 11, 12, 13, 14, 15, 8, 9);
  return _mm256_shuffle_epi8(x, order);
}
// Right by 63 equals left by 1: x + x shifts left, and the shift by 63 brings the lost top bit
// back to bit 0. For 0x8000000000000001 the parts are 2 and 1, giving 3.
SDF_B2_AVX2 __m256i Rotate63(__m256i x) {
  return _mm256_xor_si256(_mm256_srli_epi64(x, 63), _mm256_add_epi64(x, x));
}
// The same sequence as the portable G step, on four independent sets of a, b, c and d; x and y
// carry one message word for each lane.
SDF_B2_AVX2 void G4(__m256i& a, __m256i& b, __m256i& c, __m256i& d, __m256i x, __m256i y) {
  a = _mm256_add_epi64(_mm256_add_epi64(a, b), x);
  d = Rotate32(_mm256_xor_si256(d, a));
  c = _mm256_add_epi64(c, d);
  b = Rotate24(_mm256_xor_si256(b, c));
  a = _mm256_add_epi64(_mm256_add_epi64(a, b), y);
  d = Rotate16(_mm256_xor_si256(d, a));
  c = _mm256_add_epi64(c, d);
  b = Rotate63(_mm256_xor_si256(b, c));
}

// The target attribute enables AVX2 for this function alone, so the rest of the program still runs
// on processors without it. It may be called only after HasAvx2 has said yes.
__attribute__((target("avx2"))) void CompressAvx2(std::uint64_t* h, const std::byte* block,
                                                  std::uint64_t t0, std::uint64_t t1,
                                                  bool last) {
  std::uint64_t m[16];
  for (int i = 0; i < 16; ++i) m[i] = LoadLe64(block + 8 * i);
  // Unaligned loads, because the chaining array is only sure to have the alignment of a 64-bit
  // integer.
  const __m256i h0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h));
  const __m256i h1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h + 4));
  __m256i a = h0, b = h1;
  __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kIv.data()));
  // The intrinsic takes its highest lane first, so t0 lands in lane 0 (v12), t1 in lane 1 (v13)
  // and the flag in lane 2 (v14), where XOR with all ones inverts the word.
  __m256i d = _mm256_xor_si256(
      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kIv.data() + 4)),
      _mm256_set_epi64x(0, last ? -1 : 0, static_cast<long long>(t1), static_cast<long long>(t0)));
// Arguments are passed in reverse for the same reason: index i must end up in lane 0.
#define SDF_B2_M(r, i, j, k, l)                                                      \
  _mm256_set_epi64x(static_cast<long long>(m[kSigma[r][l]]),                         \
                    static_cast<long long>(m[kSigma[r][k]]),                         \
                    static_cast<long long>(m[kSigma[r][j]]), static_cast<long long>(m[kSigma[r][i]]))
// The first permutes line the diagonals up as columns: lane 0 then holds v0, v5, v10 and v15. The
// second three undo this, so each round starts with the rows in their normal order.
#define SDF_B2_ROUND(r)                                                               \
  G4(a, b, c, d, SDF_B2_M(r, 0, 2, 4, 6), SDF_B2_M(r, 1, 3, 5, 7));                 \
  b = _mm256_permute4x64_epi64(b, _MM_SHUFFLE(0, 3, 2, 1));                          \
  c = _mm256_permute4x64_epi64(c, _MM_SHUFFLE(1, 0, 3, 2));                          \
  d = _mm256_permute4x64_epi64(d, _MM_SHUFFLE(2, 1, 0, 3));                          \
  G4(a, b, c, d, SDF_B2_M(r, 8, 10, 12, 14), SDF_B2_M(r, 9, 11, 13, 15));            \
  b = _mm256_permute4x64_epi64(b, _MM_SHUFFLE(2, 1, 0, 3));                          \
  c = _mm256_permute4x64_epi64(c, _MM_SHUFFLE(1, 0, 3, 2));                          \
  d = _mm256_permute4x64_epi64(d, _MM_SHUFFLE(0, 3, 2, 1));
  SDF_B2_ROUND(0) SDF_B2_ROUND(1) SDF_B2_ROUND(2) SDF_B2_ROUND(3) SDF_B2_ROUND(4) SDF_B2_ROUND(5)
  SDF_B2_ROUND(6) SDF_B2_ROUND(7) SDF_B2_ROUND(8) SDF_B2_ROUND(9) SDF_B2_ROUND(10) SDF_B2_ROUND(11)
#undef SDF_B2_ROUND
#undef SDF_B2_M
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(h), _mm256_xor_si256(h0, _mm256_xor_si256(a, c)));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(h + 4),
                      _mm256_xor_si256(h1, _mm256_xor_si256(b, d)));
}
#undef SDF_B2_AVX2

bool HasAvx2() {
  // The processor is asked once and the answer kept; initialisation of a function-local static is
  // safe when several threads hash at the same time.
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has;
}
#endif

Blake2bKernel BestKernel() {
#ifdef SDF_BLAKE2B_AVX2
  if (HasAvx2()) return Blake2bKernel::kAvx2;
#endif
  return Blake2bKernel::kPortable;
}

}  // namespace

std::vector<Blake2bKernel> AvailableBlake2bKernels() {
  std::vector<Blake2bKernel> kernels{Blake2bKernel::kPortable};
  // Added only when it differs from the portable kernel, so the list has no duplicates.
  if (BestKernel() != Blake2bKernel::kPortable) kernels.push_back(BestKernel());
  return kernels;
}

Blake2b::Blake2b(std::size_t digestSize) : Blake2b(digestSize, BestKernel()) {}

Blake2b::Blake2b(std::size_t digestSize, Blake2bKernel kernel)
    : digestSize_(std::clamp<std::size_t>(digestSize, 1, kMaxDigestSize)), kernel_(kernel) {
  // The parameters go into the low word only: for a 16-byte digest it is XORed with 0x01010010,
  // which is why digests of different sizes are unrelated.
  h_ = kIv;
  // Parameter block: digest length, no key, fanout 1, depth 1; the rest zero.
  h_[0] ^= 0x01010000ULL ^ digestSize_;
}

// The counter must already include this block's message bytes. In a build without the AVX2 kernel,
// either choice runs the portable one.
void Blake2b::Compress(const std::byte* block, bool last) {
#ifdef SDF_BLAKE2B_AVX2
  if (kernel_ == Blake2bKernel::kAvx2) {
    CompressAvx2(h_.data(), block, counterLow_, counterHigh_, last);
    return;
  }
#endif
  CompressPortable(h_.data(), block, counterLow_, counterHigh_, last);
}

// Traced for 300 bytes in one call: two blocks are compressed straight from the input with the
// counter at 128 and 256, and 44 bytes stay buffered. Exactly 128 bytes are only buffered. Empty
// input changes nothing.
void Blake2b::Update(std::span<const std::byte> data) {
  while (!data.empty()) {
    // The last block is compressed only in Final, with its flag: a full buffer waits here
    // until more data shows it is not the last.
    if (buffered_ == buffer_.size()) {
      counterLow_ += buffer_.size();
      // A sum smaller than what was added means that the low word wrapped, so one is carried into
      // the high word.
      if (counterLow_ < buffer_.size()) ++counterHigh_;
      Compress(buffer_.data(), false);
      buffered_ = 0;
    }
    // Whole blocks straight from the input, as long as more follows them.
    while (buffered_ == 0 && data.size() > buffer_.size()) {
      counterLow_ += buffer_.size();
      if (counterLow_ < buffer_.size()) ++counterHigh_;
      Compress(data.data(), false);
      data = data.subspan(buffer_.size());
    }
    // At least one byte is left and the buffer has room here, so every pass of the outer loop
    // makes progress.
    const std::size_t take = std::min(buffer_.size() - buffered_, data.size());
    std::memcpy(buffer_.data() + buffered_, data.data(), take);
    buffered_ += take;
    data = data.subspan(take);
  }
}

void Blake2b::Final(std::span<std::byte> out) {
  // Counts only real message bytes, not the zero padding added below. An empty message still
  // compresses one block, all zeros with the counter at 0.
  counterLow_ += buffered_;
  if (counterLow_ < buffered_) ++counterHigh_;
  std::fill(buffer_.begin() + static_cast<std::ptrdiff_t>(buffered_), buffer_.end(), std::byte{0});
  Compress(buffer_.data(), true);
  // Digest bytes are the state words in little-endian order, so byte 9 is bits 8 to 15 of h_[1]. A
  // shorter out gets only as many bytes as it holds.
  for (std::size_t i = 0; i < digestSize_ && i < out.size(); ++i) {
    out[i] = static_cast<std::byte>(h_[i / 8] >> (8 * (i % 8)));
  }
}

std::array<std::byte, 16> Blake2b128(std::span<const std::byte> data) {
  Blake2b hash(16);
  hash.Update(data);
  std::array<std::byte, 16> digest;
  hash.Final(digest);
  return digest;
}

}  // namespace sdf
