/*
 * Checks hashing, Base64, random bytes and AES-GCM against known results and against altered
 * input. Sealing and opening work in place on the caller's buffer, with the tag kept apart, so the
 * tests compare the same buffer before and after. Decoding and opening report refusal through
 * their return value, and each must accept only the exact form that the matching encoder or sealer
 * produced.
 */
#include "platform/crypto.h"

#include <gtest/gtest.h>

namespace velmor::crypto {
namespace {

// Starts from an empty string because hex_encode appends to its output.
std::string hex(std::span<const std::uint8_t> bytes) {
    std::string out;
    hex_encode(bytes, out);
    return out;
}

// Reads two digits per byte, so "0f" gives 15; a single digit left at the end is ignored.
std::vector<std::uint8_t> from_hex(std::string_view text) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
    return out;
}

TEST(Crypto, Sha256KnownDigests) {
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(hex(sha256(std::string_view("abc"))), sha256_hex("abc"));
    // The existing "x" must survive, which shows that the output is appended, and 00 and 0f must
    // keep their leading zero.
    std::string appended = "x";
    hex_encode(std::vector<std::uint8_t>{0x00, 0x0f, 0xa0, 0xff}, appended);
    EXPECT_EQ(appended, "x000fa0ff");
}

TEST(Crypto, Base64RoundTripsWithPadding) {
    // Lengths 0 to 6 pass through each padding case twice. The last two rows produce "/" and "+",
    // the characters in which the standard alphabet differs from the URL one.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"\xff\xfe\xfd", "//79"},
        {"\xfb\xef", "++8="},
    };
    for (auto [plain, encoded] : cases) {
        EXPECT_EQ(base64_encode(plain), encoded);
        auto decoded = base64_decode(encoded);
        ASSERT_TRUE(decoded) << encoded;
        EXPECT_EQ(std::string(decoded->begin(), decoded->end()), plain);
    }
}

// One value must have one encoding. "Zh==" would decode to the same "f" as "Zg==", since only the
// unused low bits of the second character differ; "Zm9=" does the same to "Zm8=". Missing or extra
// padding, padding in the middle, line breaks and the URL alphabet are refused as well.
TEST(Crypto, Base64RefusesEverythingButTheCanonicalForm) {
    for (std::string_view bad : std::initializer_list<std::string_view>{
             "Zg", "Zg=", "Zm8", "Zg===", "Z===", "====", "Zm9v\n", " Zm9v", "Zm-v", "Zm_v",
             "Zh==", "Zm9=", "Zg==Zg==", "Zm=v", std::string_view("Zm\0v", 4)})
        EXPECT_FALSE(base64_decode(bad)) << bad;
}

TEST(Crypto, ConstantTimeEqual) {
    EXPECT_TRUE(constant_time_equal("", ""));
    EXPECT_TRUE(constant_time_equal("abc", "abc"));
    EXPECT_FALSE(constant_time_equal("abc", "abd"));
    // A shared prefix is not enough: different lengths compare unequal.
    EXPECT_FALSE(constant_time_equal("abc", "abcd"));
}

TEST(Crypto, RandomBytesDiffer) {
    std::array<std::uint8_t, 32> a{}, b{};
    ASSERT_TRUE(random_bytes(a));
    ASSERT_TRUE(random_bytes(b));
    // Two equal draws of 32 bytes have a chance of 1 in 2^256, so a failure means that the buffers
    // were not filled with random data.
    EXPECT_NE(a, b);
}

// The zero-key vectors of the GCM specification (test cases 13 and 14).
TEST(Crypto, GcmMatchesTheKnownVectors) {
    const std::array<std::uint8_t, 32> zero_key{};
    const std::array<std::uint8_t, 12> zero_nonce{};
    AesKey key(zero_key);
    std::array<std::uint8_t, 16> tag{};

    // With no data and no associated data, the tag is the whole output.
    ASSERT_TRUE(gcm_seal(key, zero_nonce, {}, {}, tag));
    EXPECT_EQ(hex(tag), "530f8afbc74536b9a963b4f1c4cb738b");

    std::vector<std::uint8_t> data(16, 0);
    ASSERT_TRUE(gcm_seal(key, zero_nonce, {}, data, tag));
    EXPECT_EQ(hex(data), "cea7403d4d606b6e074ec5d3baf39d18");
    EXPECT_EQ(hex(tag), "d0d1c8a799996bf0265b98b5d48ab919");
    // Opens the buffer that was just sealed, so the zeros below prove that decryption also happens
    // in place.
    ASSERT_TRUE(gcm_open(key, zero_nonce, {}, data, tag));
    EXPECT_EQ(data, std::vector<std::uint8_t>(16, 0));
}

TEST(Crypto, GcmOpenRefusesAnyChange) {
    auto key_bytes = from_hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    AesKey key(std::span<const std::uint8_t, 32>(key_bytes.data(), 32));
    auto other_bytes = key_bytes;
    other_bytes[0] ^= 1;
    AesKey other_key(std::span<const std::uint8_t, 32>(other_bytes.data(), 32));
    std::array<std::uint8_t, 12> nonce{1, 2, 3};
    const std::string plain = "[{\"a\":1}]";
    std::string sealed = plain;
    std::array<std::uint8_t, 16> tag{};
    ASSERT_TRUE(gcm_seal(key, nonce, as_bytes("me example.com"), as_writable_bytes(sealed), tag));
    EXPECT_NE(sealed, plain);

    // Data, nonce and tag are taken by value, because opening writes into the buffer and each case
    // must start from the same sealed text. The plain text is compared only after the open has
    // succeeded.
    auto opens = [&](const AesKey& k, std::array<std::uint8_t, 12> n, std::string_view ad, std::string data,
                     std::array<std::uint8_t, 16> t) {
        return gcm_open(k, n, as_bytes(ad), as_writable_bytes(data), t) && data == plain;
    };
    // The unchanged input must open first; otherwise the refusals below would prove nothing.
    EXPECT_TRUE(opens(key, nonce, "me example.com", sealed, tag));
    EXPECT_FALSE(opens(other_key, nonce, "me example.com", sealed, tag));
    // The associated data is not part of the sealed text, yet the tag covers it, so a different
    // name must fail.
    EXPECT_FALSE(opens(key, nonce, "you example.com", sealed, tag));
    auto bad_nonce = nonce;
    bad_nonce[11] ^= 0x80;
    EXPECT_FALSE(opens(key, bad_nonce, "me example.com", sealed, tag));
    auto bad_tag = tag;
    bad_tag[15] ^= 1;
    EXPECT_FALSE(opens(key, nonce, "me example.com", sealed, bad_tag));
    std::string flipped = sealed;
    // Flipping one bit of the sealed text is enough to make the tag wrong.
    flipped[3] ^= 0x01;
    EXPECT_FALSE(opens(key, nonce, "me example.com", flipped, tag));
}

}  // namespace
}  // namespace velmor::crypto
