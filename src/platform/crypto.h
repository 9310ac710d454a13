#pragma once
// The cryptographic primitives the program needs, over OpenSSL libcrypto: SHA-256, the system
// random source, constant-time comparison, standard Base64 and AES-256-GCM.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::crypto {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256(std::span<const std::uint8_t> bytes);
Sha256Digest sha256(std::string_view bytes);
// Lower-case hexadecimal digest (64 characters).
std::string sha256_hex(std::string_view bytes);

// SHA-256 over data that arrives in pieces.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void update(std::string_view bytes);
    // Lower-case hexadecimal digest; the hasher is spent afterwards.
    std::string finish_hex();

private:
    void* context_;
};

// Every byte as two lower-case hexadecimal digits, high nibble first, appended to `out`.
void hex_encode(std::span<const std::uint8_t> bytes, std::string& out);

// Fills `out` from the system random source; false when the source fails.
bool random_bytes(std::span<std::uint8_t> out);
// 16 bytes of the system random source as 32 lower-case hexadecimal digits, for tokens that
// keep others out. Ends the process when the source fails: a guessable token would let them in.
std::string random_token();

// Overwrites secret bytes in a way the compiler keeps.
void wipe(std::span<std::uint8_t> bytes);
void wipe(std::string& bytes);

// Byte equality that takes the same time wherever the texts differ (the length is not hidden).
bool constant_time_equal(std::string_view a, std::string_view b);

// Standard alphabet with "=" padding.
std::string base64_encode(std::span<const std::uint8_t> bytes);
std::string base64_encode(std::string_view bytes);
// Strict: standard alphabet only, length a multiple of 4, padding only at the end, no stray
// bits in the last group. Nothing on any other text.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

// An AES-256 key whose bytes are wiped when it goes.
class AesKey {
public:
    static constexpr std::size_t size = 32;
    explicit AesKey(std::span<const std::uint8_t, size> bytes);
    ~AesKey();
    AesKey(const AesKey& other);
    AesKey& operator=(const AesKey& other);
    std::span<const std::uint8_t, size> bytes() const { return bytes_; }

private:
    std::array<std::uint8_t, size> bytes_;
};

inline constexpr std::size_t gcm_nonce_size = 12;
inline constexpr std::size_t gcm_tag_size = 16;

// AES-256-GCM over `data` in place: `seal` turns plaintext into ciphertext and writes the tag;
// `open` checks the tag and turns ciphertext back into plaintext. `open` returns false on any
// mismatch, and `data` is then meaningless.
bool gcm_seal(const AesKey& key, std::span<const std::uint8_t, gcm_nonce_size> nonce,
              std::span<const std::uint8_t> associated, std::span<std::uint8_t> data,
              std::span<std::uint8_t, gcm_tag_size> tag);
bool gcm_open(const AesKey& key, std::span<const std::uint8_t, gcm_nonce_size> nonce,
              std::span<const std::uint8_t> associated, std::span<std::uint8_t> data,
              std::span<const std::uint8_t, gcm_tag_size> tag);

// Views of text as bytes, for the functions above.
inline std::span<const std::uint8_t> as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}
inline std::span<std::uint8_t> as_writable_bytes(std::string& text) {
    return {reinterpret_cast<std::uint8_t*>(text.data()), text.size()};
}

}  // namespace velmor::crypto
