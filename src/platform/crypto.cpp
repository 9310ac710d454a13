/*
 * Wraps OpenSSL for hashing, hex and base64 text, random bytes, wiping and AES-256-GCM. Sealing
 * and opening run the same steps: start takes the key, nonce and associated data, the buffer is
 * changed in place, and the final step completes or checks the tag. Long encryption, random and
 * base64 buffers are split to fit OpenSSL's int lengths, with base64 cut only between whole groups
 * so that the pieces join without a seam. Most failures come back as false or an empty optional,
 * and output left by a failed call must not be used.
 */
#include "platform/crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <climits>
#include <exception>
#include <memory>

namespace {

// OpenSSL keeps its state to the end of the process: detached workers may still hash or
// encrypt while the process exits, after its exit handlers would have freed it.
[[maybe_unused]] const int openssl_kept = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);

}  // namespace

namespace velmor::crypto {
namespace {

// Fetched once: an implicit fetch on every call costs more than sealing a small entry.
const EVP_CIPHER* aes_256_gcm() {
    // A failed fetch is remembered as null for the rest of the process, and start then refuses
    // every operation.
    static const EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    return cipher;
}

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

// OpenSSL counts lengths in int; larger buffers go through in pieces.
constexpr std::size_t max_piece = std::size_t{1} << 30;

// Calls update with a pointer, a place for the count written, and the piece length. GCM gives out
// as many bytes as it takes in, so a different count is a failure. 2.5 GiB goes through as 1, 1
// and 0.5 GiB; if a later piece fails, the earlier ones are already changed.
template <class Update>
bool update_in_pieces(std::span<std::uint8_t> data, Update update) {
    for (std::size_t at = 0; at < data.size(); at += max_piece) {
        int piece = static_cast<int>(std::min(max_piece, data.size() - at));
        int written = 0;
        if (update(data.data() + at, &written, piece) != 1 || written != piece) return false;
    }
    return true;
}

// Opens a context for one operation with the key, the nonce and the associated data.
CipherContext start(bool encrypt, const AesKey& key, std::span<const std::uint8_t, gcm_nonce_size> nonce,
                    std::span<const std::uint8_t> associated) {
    const EVP_CIPHER* cipher = aes_256_gcm();
    if (!cipher) return nullptr;
    CipherContext ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return nullptr;
    OSSL_PARAM none[] = {OSSL_PARAM_END};
    if (EVP_CipherInit_ex2(ctx.get(), cipher, key.bytes().data(), nonce.data(), encrypt ? 1 : 0, none) != 1)
        return nullptr;
    for (std::size_t at = 0; at < associated.size(); at += max_piece) {
        int piece = static_cast<int>(std::min(max_piece, associated.size() - at));
        int written = 0;
        // The null output marks these bytes as associated data, which the tag covers but which are
        // not encrypted. They must all go in before the first byte of data.
        if (EVP_CipherUpdate(ctx.get(), nullptr, &written, associated.data() + at, piece) != 1) return nullptr;
    }
    return ctx;
}

int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// The canonical form: alphabet characters, then at most two "=" closing the last group, and
// the bits that the padding leaves over all zero.
bool canonical_base64(std::string_view text, std::size_t& padding) {
    // Empty text passes and decodes to no bytes.
    if (text.size() % 4 != 0) return false;
    padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
    // At most two "=" are taken off, so a third one, or one in the middle, stays in the body and
    // is refused below.
    std::string_view body = text.substr(0, text.size() - padding);
    for (char c : body)
        if (base64_value(c) < 0) return false;
    // Two characters carry 12 bits for one byte, leaving four over. "QQ==" passes since Q is 16,
    // but "QR==" is refused since R is 17; otherwise both would decode to the same byte.
    if (padding == 2) return (base64_value(body.back()) & 0x0F) == 0;
    // Three characters carry 18 bits for two bytes, so two are left over: "QUI=" ends in 8 and
    // passes, "QUJ=" ends in 9 and does not.
    if (padding == 1) return (base64_value(body.back()) & 0x03) == 0;
    return true;
}

}  // namespace

Sha256Digest sha256(std::span<const std::uint8_t> bytes) {
    Sha256Digest digest{};
    SHA256(bytes.data(), bytes.size(), digest.data());
    return digest;
}

Sha256Digest sha256(std::string_view bytes) { return sha256(as_bytes(bytes)); }

std::string sha256_hex(std::string_view bytes) {
    std::string out;
    out.reserve(64);
    hex_encode(sha256(bytes), out);
    return out;
}

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
    EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(context_), EVP_sha256(), nullptr);
}

Sha256::~Sha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(context_)); }

void Sha256::update(std::string_view bytes) {
    EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(context_), bytes.data(), bytes.size());
}

// Ends the hash. The context takes no more updates after the final step and nothing here starts it
// again, so one object yields one digest.
std::string Sha256::finish_hex() {
    Sha256Digest digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(context_), digest.data(), &length);
    std::string out;
    hex_encode(digest, out);
    return out;
}

void hex_encode(std::span<const std::uint8_t> bytes, std::string& out) {
    static constexpr char digits[] = "0123456789abcdef";
    for (std::uint8_t b : bytes) {
        // High half first, so 0x1f becomes "1f". The digits are appended to what out already
        // holds.
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0x0F]);
    }
}

bool random_bytes(std::span<std::uint8_t> out) {
    for (std::size_t at = 0; at < out.size(); at += max_piece) {
        int piece = static_cast<int>(std::min(max_piece, out.size() - at));
        if (RAND_bytes(out.data() + at, piece) != 1) return false;
    }
    return true;
}

std::string random_token() {
    std::array<std::uint8_t, 16> bytes{};
    // The caller gets no error to check, so the process ends rather than hand out a token made of
    // the zeroed buffer. Otherwise 16 bytes give 32 hex digits.
    if (!random_bytes(bytes)) std::terminate();
    std::string token;
    hex_encode(bytes, token);
    return token;
}

// Unlike a plain memset, OPENSSL_cleanse is not optimised away when the buffer is not read again.
void wipe(std::span<std::uint8_t> bytes) { OPENSSL_cleanse(bytes.data(), bytes.size()); }

// Zeroes the characters but leaves the string's length as it was.
void wipe(std::string& bytes) { OPENSSL_cleanse(bytes.data(), bytes.size()); }

bool constant_time_equal(std::string_view a, std::string_view b) {
    // Different lengths answer at once; for equal lengths the time does not depend on where the
    // contents differ.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
    // Whole groups of three bytes per piece, so that only the last piece is padded.
    constexpr std::size_t piece = 3 * (std::size_t{1} << 28);
    std::string out;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        std::size_t n = std::min(piece, bytes.size() - at);
        std::size_t start = out.size();
        // Rounds up to whole groups: 4 bytes give 6 / 3 * 4 = 8 characters. The extra one is for
        // the NUL that EVP_EncodeBlock writes, and the resize below cuts it off again.
        out.resize(start + (n + 2) / 3 * 4 + 1);
        int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + start), bytes.data() + at,
                                      static_cast<int>(n));
        out.resize(start + static_cast<std::size_t>(written));
    }
    return out;
}

std::string base64_encode(std::string_view bytes) { return base64_encode(as_bytes(bytes)); }

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
    std::size_t padding = 0;
    if (!canonical_base64(text, padding)) return std::nullopt;
    // Validated above, so OpenSSL's lenient decoder sees only canonical groups; it counts the
    // padding as zero bytes, which are cut off below.
    constexpr std::size_t piece = 4 * (std::size_t{1} << 28);
    std::vector<std::uint8_t> out;
    for (std::size_t at = 0; at < text.size(); at += piece) {
        std::size_t n = std::min(piece, text.size() - at);
        std::size_t start = out.size();
        out.resize(start + n / 4 * 3);
        int written = EVP_DecodeBlock(out.data() + start, reinterpret_cast<const unsigned char*>(text.data() + at),
                                      static_cast<int>(n));
        if (written < 0) return std::nullopt;
    }
    // "QQ==" decodes to three bytes and loses two, leaving the single byte "A".
    out.resize(out.size() - padding);
    return out;
}

AesKey::AesKey(std::span<const std::uint8_t, size> bytes) { std::copy(bytes.begin(), bytes.end(), bytes_.begin()); }

// Each copy of a key wipes its own bytes, so copying leaves no key material behind once all copies
// are gone.
AesKey::~AesKey() { wipe(bytes_); }

AesKey::AesKey(const AesKey& other) : bytes_(other.bytes_) {}

AesKey& AesKey::operator=(const AesKey& other) {
    bytes_ = other.bytes_;
    return *this;
}

// Encrypts data in place and writes the tag. A nonce must never be used twice with the same key,
// which would break GCM's protection; nothing here checks for that.
bool gcm_seal(const AesKey& key, std::span<const std::uint8_t, gcm_nonce_size> nonce,
              std::span<const std::uint8_t> associated, std::span<std::uint8_t> data,
              std::span<std::uint8_t, gcm_tag_size> tag) {
    CipherContext ctx = start(true, key, nonce, associated);
    if (!ctx) return false;
    bool ok = update_in_pieces(
        data, [&](std::uint8_t* p, int* written, int n) { return EVP_EncryptUpdate(ctx.get(), p, written, p, n); });
    int tail = 0;
    // The tag exists only after the final step, so the order of these calls matters. GCM has no
    // bytes left to write there, hence the null output.
    return ok && EVP_EncryptFinal_ex(ctx.get(), nullptr, &tail) == 1 &&
           EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(tag.size()), tag.data()) == 1;
}

// Decrypts in place before the tag is checked, so when this returns false, data may hold
// unverified plaintext that the caller must discard.
bool gcm_open(const AesKey& key, std::span<const std::uint8_t, gcm_nonce_size> nonce,
              std::span<const std::uint8_t> associated, std::span<std::uint8_t> data,
              std::span<const std::uint8_t, gcm_tag_size> tag) {
    CipherContext ctx = start(false, key, nonce, associated);
    if (!ctx) return false;
    bool ok = update_in_pieces(
        data, [&](std::uint8_t* p, int* written, int n) { return EVP_DecryptUpdate(ctx.get(), p, written, p, n); });
    // OpenSSL only reads the expected tag, but its signature asks for a writable pointer.
    std::array<std::uint8_t, gcm_tag_size> expected{};
    std::copy(tag.begin(), tag.end(), expected.begin());
    int tail = 0;
    // The expected tag has to be set before the final step, because that step does the comparison
    // and fails on a mismatch.
    return ok &&
           EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(expected.size()), expected.data()) ==
               1 &&
           EVP_DecryptFinal_ex(ctx.get(), nullptr, &tail) == 1;
}

}  // namespace velmor::crypto
