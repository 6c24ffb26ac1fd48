/*
 * Tests the checking of update packages against minisign signatures. The verify helper turns the
 * package text into bytes and passes them to verify_package_signature, together with a public key,
 * a Base64 signature, the announced version and the requireSignedVersion switch. The package, keys
 * and signatures come from the fixtures file, and the local base64 encoder builds malformed
 * signature and key texts around them. Refusals are checked by their exact message, and the Base64
 * decoder is also tested on its own.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/facilities/updater_signature.hpp"

namespace brevix::shell::facilities {
namespace {

#include "updater_signature_fixtures.inc"

// Copies each char into one byte and keeps the full length, embedded NULs included.
std::vector<std::uint8_t> bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

// Standard Base64 with "=" padding. Each full group of three bytes gives four symbols, and a final
// group of one or two bytes gives two or three symbols padded to four. For example, "Ma" packs to
// 0x4D6100, whose 6-bit groups 19, 22 and 4 give "TWE=".
std::string base64(std::string_view text) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < text.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(text[i]) << 16) |
                           (static_cast<unsigned char>(text[i + 1]) << 8) |
                           static_cast<unsigned char>(text[i + 2]);
        for (int shift = 18; shift >= 0; shift -= 6)
            out += kAlphabet[(v >> shift) & 63];
    }
    if (i < text.size()) {
        unsigned v = static_cast<unsigned char>(text[i]) << 16;
        if (i + 1 < text.size()) v |= static_cast<unsigned char>(text[i + 1]) << 8;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += i + 1 < text.size() ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// The defaults give the common case: announced version 0.2.3, signed version not required, and the
// fixture key.
Result<void> verify(std::string_view package, std::string_view signature, std::string_view version = "0.2.3",
                    bool require_signed_version = false, std::string_view key = kFixturePublicKey) {
    const std::vector<std::uint8_t> data = bytes(package);
    return verify_package_signature(data, SignatureCheck{key, signature, version, require_signed_version});
}

TEST(UpdaterBase64, DecodesAndNamesEachFault) {
    struct Case {
        std::string_view text;
        std::string_view decoded;
        std::string_view error;
    };
    // A length one over a multiple of four is a length error, while two or three leftover symbols
    // without padding are padding errors. An "=" before the final padding is reported as symbol 61
    // at its offset. A last symbol whose unused low bits are not zero is refused: in "TR==", R is
    // 17, binary 010001, and its low four bits would be dropped.
    const Case cases[] = {
        {"", "", ""},
        {"TWFu", "Man", ""},
        {"TWE=", "Ma", ""},
        {"TQ==", "M", ""},
        {"TW!u", "", "Invalid symbol 33, offset 2."},
        {"TWFu\n", "", "Invalid symbol 10, offset 4."},
        {"TWF", "", "Invalid padding"},
        {"TWE", "", "Invalid padding"},
        {"TQ=", "", "Invalid padding"},
        {"TWFuT", "", "Invalid input length: 5"},
        {"T===", "", "Invalid symbol 61, offset 1."},
        {"TQ==TQ==", "", "Invalid symbol 61, offset 2."},
        {"TWE=====", "", "Invalid symbol 61, offset 4."},
        {"TQ======", "", "Invalid symbol 61, offset 4."},
        {"TR==", "", "Invalid last symbol 82, offset 1."},
        {"TWF=", "", "Invalid last symbol 70, offset 2."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        Result<std::string> decoded = decode_base64(c.text);
        if (c.error.empty()) {
            ASSERT_TRUE(decoded) << decoded.error();
            EXPECT_EQ(decoded.value(), c.decoded);
        } else {
            ASSERT_FALSE(decoded);
            EXPECT_EQ(decoded.error(), c.error);
        }
    }
}

TEST(UpdaterSignature, AcceptsWhatMinisignSigned) {
    EXPECT_TRUE(verify(kFixturePackage, kFixtureSignatureVersion, "0.2.3"));
    // The signed "v0.2.3" and an announced "v0.2.3" both lose their "v".
    EXPECT_TRUE(verify(kFixturePackage, kFixtureSignatureVersion, "v0.2.3"));
    // The legacy form signs the bytes themselves rather than their hash.
    EXPECT_TRUE(verify(kFixturePackage, kFixtureSignatureLegacy, "0.2.3"));
    // With requireSignedVersion off, a signature that names no version is accepted.
    EXPECT_TRUE(verify(kFixturePackage, kFixtureSignatureUnversioned, "0.2.3"));
}

TEST(UpdaterSignature, RefusesEveryFaultWithItsText) {
    std::string flipped(kFixturePackage);
    // Changing one bit of the sixth byte must break both the hashed and the legacy signature.
    flipped[5] = static_cast<char>(flipped[5] ^ 0x01);
    // Once the announced version parses, build metadata counts, so "0.2.3+1" differs from the
    // signed v0.2.3. The message quotes the signed version as written, including its "v".
    struct Case {
        std::string name;
        Result<void> result;
        std::string error;
    };
    // Every call runs while this table is built, and the loop only compares messages. The
    // malformed inputs are a signature of three lines instead of minisign's four, a key line too
    // short for a key, an empty key line, and a 42-byte key whose algorithm tag is unknown.
    // Forty-two bytes is a minisign key's length: a 2-byte algorithm, an 8-byte id and a 32-byte
    // key.
    const Case cases[] = {
        {"a flipped byte", verify(flipped, kFixtureSignatureVersion), "The signature verification failed"},
        {"a flipped byte, legacy", verify(flipped, kFixtureSignatureLegacy),
         "The signature verification failed"},
        {"another key's signature", verify(kFixturePackage, kFixtureSignatureOtherKey),
         "The signature was created with a different key than the one provided"},
        {"the key of another signer",
         verify(kFixturePackage, kFixtureSignatureVersion, "0.2.3", false, kFixtureOtherPublicKey),
         "The signature was created with a different key than the one provided"},
        {"a tampered trusted comment", verify(kFixturePackage, kFixtureSignatureTampered),
         "The signature verification failed"},
        {"another signed version", verify(kFixturePackage, kFixtureSignatureVersion024, "0.2.3"),
         "The update was signed for version 0.2.4 but the update endpoint announced version 0.2.3. The "
         "endpoint "
         "response may have been tampered with to force installing a different release."},
        {"build metadata counts", verify(kFixturePackage, kFixtureSignatureVersion, "0.2.3+1"),
         "The update was signed for version v0.2.3 but the update endpoint announced version 0.2.3+1. The "
         "endpoint response may have been tampered with to force installing a different release."},
        {"no signed version, required", verify(kFixturePackage, kFixtureSignatureUnversioned, "0.2.3", true),
         "The update signature does not specify the version it was signed for, which `requireSignedVersion` "
         "requires. Re-sign and re-publish this release, or disable `requireSignedVersion`."},
        {"an unsupported algorithm", verify(kFixturePackage, kFixtureSignatureAlgorithm),
         "This signature algorithm is not supported by this implementation"},
        {"malformed Base64", verify(kFixturePackage, "not*base64"), "Invalid symbol 42, offset 3."},
        {"a signature of three lines",
         verify(kFixturePackage, base64("untrusted comment: x\nRWQ=\ntrusted comment: y")),
         "Invalid encoding in minisign data"},
        {"a key line of the wrong length",
         verify(kFixturePackage, kFixtureSignatureVersion, "0.2.3", false,
                base64("untrusted comment: k\nRWQAAAAA\n")),
         "Invalid encoding in minisign data"},
        {"an empty key line",
         verify(kFixturePackage, kFixtureSignatureVersion, "0.2.3", false,
                base64("untrusted comment: k\n\n")),
         "Invalid encoding in minisign data"},
        {"a key of another algorithm",
         verify(kFixturePackage, kFixtureSignatureVersion, "0.2.3", false,
                base64("untrusted comment: k\n" + base64(std::string("Xx") + std::string(40, 'k')) + "\n")),
         "This signature algorithm is not supported by this implementation"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.result);
        EXPECT_EQ(c.result.error(), c.error);
    }
}

TEST(UpdaterSignature, SignedVersionsThatAreNoVersionsCompareAsText) {
    // The announced version is not a semantic version here, so the signed
    // text must match it exactly, "v" and all.
    Result<void> result = verify(kFixturePackage, kFixtureSignatureVersion, "release-3");
    ASSERT_FALSE(result);
    EXPECT_EQ(
        result.error(),
        "The update was signed for version v0.2.3 but the update endpoint announced version release-3. The "
        "endpoint response may have been tampered with to force installing a different release.");
}

TEST(UpdaterSignature, TextThatIsNotUtf8IsRefusedWithTheGivenText) {
    // These bytes are not UTF-8 but are encoded as valid Base64, so decoding succeeds and the
    // failure comes from reading the result as text.
    const std::string not_text = base64("\xFF\xFE");
    Result<void> result = verify(kFixturePackage, not_text);
    ASSERT_FALSE(result);
    // The message must quote the signature as given, in backticks, and mention valid Base64. The
    // rest of its wording is left open.
    EXPECT_NE(result.error().find("`" + not_text + "`"), std::string::npos) << result.error();
    EXPECT_NE(result.error().find("valid Base64"), std::string::npos);
}

}  // namespace
}  // namespace brevix::shell::facilities
