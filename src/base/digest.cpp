/*
 * Wraps libcrypto's digest contexts, its one-shot HMAC and its random generator behind functions
 * that return byte vectors. A Digest initialises its context on construction, takes input in
 * pieces of any size through update() and is closed by finish(); digest_of() runs that sequence
 * for a single string.
 */
#include "base/digest.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <stdexcept>

namespace zorvi {
namespace {

// The EVP_* getters return shared constant tables, so the caller has nothing to free. The return
// after the switch covers a value that is none of the enumerators.
const EVP_MD* algorithm(DigestKind kind) {
    switch (kind) {
        case DigestKind::md5:
            return EVP_md5();
        case DigestKind::sha1:
            return EVP_sha1();
        case DigestKind::sha256:
            return EVP_sha256();
        case DigestKind::sha512:
            return EVP_sha512();
    }
    return EVP_sha512();
}

}  // namespace

// Owns the libcrypto context. If the Digest constructor throws, the unique_ptr member is already
// built and still frees it; freeing a null context does nothing.
struct Digest::Context {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~Context() { EVP_MD_CTX_free(ctx); }
};

Digest::Digest(DigestKind kind) : context_(std::make_unique<Context>()) {
    // Only allocation can fail here, and running out of memory ends the process anyway.
    if (context_->ctx == nullptr || EVP_DigestInit_ex(context_->ctx, algorithm(kind), nullptr) != 1) {
        throw std::bad_alloc();
    }
}
// Defaulted here rather than in the header because unique_ptr needs the complete Context to delete
// it. A moved-from Digest holds no context, so it may only be assigned to or destroyed.
Digest::~Digest() = default;
Digest::Digest(Digest&&) noexcept = default;
Digest& Digest::operator=(Digest&&) noexcept = default;

void Digest::update(std::span<const std::uint8_t> bytes) {
    EVP_DigestUpdate(context_->ctx, bytes.data(), bytes.size());
}

void Digest::update(std::string_view bytes) {
    EVP_DigestUpdate(context_->ctx, bytes.data(), bytes.size());
}

std::vector<std::uint8_t> Digest::finish() {
    // Sized for the longest digest libcrypto can produce, then cut to the size it reports: 32
    // bytes for SHA-256, 64 for SHA-512.
    std::vector<std::uint8_t> out(EVP_MAX_MD_SIZE);
    unsigned int size = 0;
    EVP_DigestFinal_ex(context_->ctx, out.data(), &size);
    out.resize(size);
    return out;
}

std::vector<std::uint8_t> digest_of(DigestKind kind, std::string_view bytes) {
    Digest digest(kind);
    digest.update(bytes);
    return digest.finish();
}

std::vector<std::uint8_t> hmac_sha256(std::span<const std::uint8_t> key, std::string_view message) {
    std::vector<std::uint8_t> out(EVP_MAX_MD_SIZE);
    unsigned int size = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(message.data()), message.size(), out.data(), &size);
    out.resize(size);
    return out;
}

// The high four bits come first: 0xa9 gives 'a' (10) and then '9'.
std::string hex_lower(std::span<const std::uint8_t> bytes) {
    constexpr std::string_view digits = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

void random_bytes(std::span<std::uint8_t> out) {
    if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) {
        throw std::runtime_error("the system's random source failed");
    }
}

}  // namespace zorvi
