// BLAKE2b (RFC 7693), unkeyed, with a digest of 1 to 64 bytes: the strong hash by which the
// rebuild index recognises the data blocks it recorded. Pure code, no I/O; one object hashes
// one message fed in any number of pieces.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace sdf {

// The compression functions: the portable one, and one on 256-bit vectors for x86-64
// processors with AVX2 (not in Windows builds, whose compiler does not align the stack for
// spilled vectors). Both give the same digests.
enum class Blake2bKernel { kPortable, kAvx2 };

// The kernels this machine runs, the portable one first and the one Blake2b uses by default
// last.
std::vector<Blake2bKernel> AvailableBlake2bKernels();

class Blake2b {
 public:
  static constexpr std::size_t kMaxDigestSize = 64;
  // `digestSize` is part of the hash's parameters: a 16-byte digest is not the first 16 bytes
  // of the 64-byte one. Sizes outside 1..64 are clamped into that range.
  explicit Blake2b(std::size_t digestSize = kMaxDigestSize);
  // With a kernel of AvailableBlake2bKernels().
  Blake2b(std::size_t digestSize, Blake2bKernel kernel);

  void Update(std::span<const std::byte> data);
  // Writes the digest to the first digestSize bytes of `out`; the object is spent afterwards.
  void Final(std::span<std::byte> out);

  std::size_t digestSize() const { return digestSize_; }

 private:
  void Compress(const std::byte* block, bool last);

  std::array<std::uint64_t, 8> h_{};
  std::uint64_t counterLow_ = 0;
  std::uint64_t counterHigh_ = 0;
  std::array<std::byte, 128> buffer_{};
  std::size_t buffered_ = 0;
  std::size_t digestSize_;
  Blake2bKernel kernel_;
};

// The 16-byte BLAKE2b digest of `data`.
std::array<std::byte, 16> Blake2b128(std::span<const std::byte> data);

}  // namespace sdf
