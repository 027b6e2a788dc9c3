// SPDX-License-Identifier: Apache-2.0
// SHA-256 (FIPS 180-4), for the fingerprints the history keeps: a results
// file's identity and the hash of /etc/machine-id that a results file
// records instead of the id itself.
#ifndef DRAVIK_SUITE_SHA256_H
#define DRAVIK_SUITE_SHA256_H

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace dravik {

class sha256 {
  public:
    sha256();
    void update(std::string_view bytes);
    // The digest; the object is spent afterwards.
    std::array<std::uint8_t, 32> finish();

  private:
    void block(const std::uint8_t *p);
    std::array<std::uint32_t, 8> h_;
    std::array<std::uint8_t, 64> buffer_{};
    std::size_t used_ = 0;
    std::uint64_t length_ = 0;  // bytes
};

// The digest of bytes as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

}  // namespace dravik

#endif
