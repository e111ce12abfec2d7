// Message digests and HMAC, computed by libcrypto. Each object is used by one thread at a time.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zorvi {

enum class DigestKind { md5, sha1, sha256, sha512 };

// An incremental digest: feed it with update(), read it once with finish().
class Digest {
  public:
    explicit Digest(DigestKind kind);
    ~Digest();
    Digest(Digest&&) noexcept;
    Digest& operator=(Digest&&) noexcept;

    void update(std::span<const std::uint8_t> bytes);
    void update(std::string_view bytes);
    // The digest of everything fed so far; the object must not be used afterwards.
    [[nodiscard]] std::vector<std::uint8_t> finish();

  private:
    struct Context;
    std::unique_ptr<Context> context_;
};

[[nodiscard]] std::vector<std::uint8_t> digest_of(DigestKind kind, std::string_view bytes);
[[nodiscard]] std::vector<std::uint8_t> hmac_sha256(std::span<const std::uint8_t> key,
                                                    std::string_view message);

// Lower-case hexadecimal, two digits a byte.
[[nodiscard]] std::string hex_lower(std::span<const std::uint8_t> bytes);

// Fills the span from the operating system's random source.
void random_bytes(std::span<std::uint8_t> out);

}  // namespace zorvi
