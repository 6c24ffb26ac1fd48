/*
 * Verifies a downloaded package against a minisign public key and signature, each given as the
 * Base64 of the file's text. decode_base64 strictly undoes that outer Base64, decode_file_text
 * also requires the result to be UTF-8, split_lines breaks it into lines, and decode_line decodes
 * one inner line through libsodium at an exact byte length. verify_package_signature then checks,
 * in order, the algorithm bytes, the key id, the Ed25519 signature over the package or its BLAKE2b
 * hash, and the global signature over the signature plus the trusted comment. Last, it compares
 * the trusted comment's version field with the announced version. ensure_sodium initialises
 * libsodium once before any of this.
 */
#include "shell/facilities/updater_signature.hpp"

#include <sodium.h>

#include <array>
#include <mutex>
#include <optional>
#include <vector>

#include "base/semver.hpp"
#include "base/utf8.hpp"
#include "shell/facilities/updater_manifest.hpp"

namespace brevix::shell::facilities {

namespace {

// In both decoded lines the two algorithm bytes come first, then the key id, then the key or
// signature. Offsets 2 and 2 + kKeyIdBytes locate those parts.
constexpr std::size_t kKeyIdBytes = 8;
constexpr std::size_t kPublicKeyFileBytes = 2 + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES;  // 42
constexpr std::size_t kSignatureFileBytes = 2 + kKeyIdBytes + crypto_sign_BYTES;           // 74
// The third signature line must begin with this text; the bytes after it are the trusted comment
// the global signature covers.
constexpr std::string_view kTrustedCommentPrefix = "trusted comment: ";

// Gives the six-bit value of a standard-alphabet symbol, and -1 for anything else, including '='
// and the URL-safe '-' and '_'. Example: 'a' gives 26 and '9' gives 61.
int base64_value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// The byte is reported as its decimal number, not as a character.
std::string invalid_symbol(unsigned char byte, std::size_t offset) {
    return "Invalid symbol " + std::to_string(byte) + ", offset " + std::to_string(offset) + ".";
}

// The Base64 file text as UTF-8 text.
Result<std::string> decode_file_text(std::string_view base64, std::string_view what) {
    Result<std::string> bytes = decode_base64(base64);
    if (!bytes) return bytes;
    if (!base::is_valid_utf8(bytes.value())) {
        return Error{"failed to decode the base64 " + std::string(what) + " `" + std::string(base64) +
                     "`: it is not UTF-8 text. Check that it is valid Base64, and that the signature is "
                     "the contents of the .sig file that the packaging step produced, given as a string"};
    }
    return bytes;
}

// Splits at '\n' and drops one '\r' per line, so CRLF and LF files give the same lines. Blank
// lines in the middle stay as empty entries and keep later indices aligned. A final newline adds
// no empty last line, and an empty text gives no lines. Example: "a\r\n\nb\n" gives "a", "", "b".
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// An all-blank text gives an empty view, which decode_line then rejects.
std::string_view trim(std::string_view text) {
    constexpr std::string_view kBlank = " \t\r\n\f\v";
    const std::size_t first = text.find_first_not_of(kBlank);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kBlank) - first + 1);
}

// An inner line of a minisign file; any fault is the file's encoding fault.
std::optional<std::vector<unsigned char>> decode_line(std::string_view line, std::size_t expected) {
    // Surrounding blanks are trimmed, but the two fixed line positions the callers use still count
    // every line.
    line = trim(line);
    // An empty line would hand libsodium a null buffer, which it must never get.
    if (line.empty()) return std::nullopt;
    // The output buffer is as long as the input, which always exceeds the decoded size. A line
    // that decodes cleanly to any other length than `expected` is rejected, for example a
    // signature line given where a key line belongs.
    std::vector<unsigned char> bytes(line.size());
    std::size_t length = 0;
    if (sodium_base642bin(bytes.data(), bytes.size(), line.data(), line.size(), nullptr, &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        length != expected) {
        return std::nullopt;
    }
    bytes.resize(length);
    return bytes;
}

// std::call_once runs the initialisation once, even when several threads verify at the same time;
// the result of sodium_init is not kept.
void ensure_sodium() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Fails only when the system has no randomness source, which
        // verification does not use.
        if (sodium_init() < 0) return;
    });
}

}  // namespace

Result<std::string> decode_base64(std::string_view text) {
    // Padding starts at the first '='; with none, all of the text counts as symbols and must come
    // from the alphabet.
    const std::size_t padding_at = std::min(text.find('='), text.size());
    for (std::size_t i = 0; i < padding_at; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (base64_value(byte) < 0) return Error{invalid_symbol(byte, i)};
    }
    const std::size_t symbols = padding_at;
    const std::size_t padding = text.size() - padding_at;
    for (std::size_t i = padding_at; i < text.size(); ++i) {
        // A symbol after the padding makes the padding itself the stray byte.
        if (text[i] != '=') return Error{invalid_symbol('=', padding_at)};
    }
    // A lone symbol in the last group cannot carry a whole byte. When padding follows it, the
    // padding is reported as the stray byte; otherwise the length is reported. Example: "AAAAA="
    // fails at offset 5, and "AAAAA" fails with "Invalid input length: 5".
    if (padding > 0 && symbols % 4 == 1) return Error{invalid_symbol('=', padding_at)};
    if (symbols % 4 == 1) return Error{"Invalid input length: " + std::to_string(symbols)};
    // Only the padding that completes the last group is canonical; more of it
    // would pass the length test in whole groups of four.
    const std::size_t needed = symbols % 4 == 0 ? 0 : 4 - symbols % 4;
    // Example: "AA===" has 2 symbols, needs 2 padding bytes, has 3, and fails at offset 4.
    if (padding > needed) return Error{invalid_symbol('=', symbols + needed)};
    // Catches too little padding, e.g. "AA=" or an unpadded "AA".
    if ((symbols + padding) % 4 != 0) return Error{"Invalid padding"};

    // Two trailing symbols carry one byte in 12 bits, leaving the last symbol's low 4 bits unused.
    // Three symbols carry two bytes in 18 bits, leaving 2 bits unused. Those bits must be zero.
    // Example: "AB==" is rejected ('B' is 1), while "AQ==" ('Q' is 16) decodes to the single byte
    // 1.
    const std::size_t tail = symbols % 4;
    if (tail != 0) {
        const auto last = static_cast<unsigned char>(text[symbols - 1]);
        const int unused_bits_mask = tail == 2 ? 0x0F : 0x03;
        if ((base64_value(last) & unused_bits_mask) != 0) {
            return Error{"Invalid last symbol " + std::to_string(last) + ", offset " +
                         std::to_string(symbols - 1) + "."};
        }
    }
    std::string out;
    out.reserve(symbols * 3 / 4);
    std::uint32_t accumulator = 0;
    int bits = 0;
    // Each symbol appends six bits. Whenever eight or more are pending, the top eight of them are
    // emitted. Older bits moving toward the top of the accumulator are masked away, so they never
    // reach the output.
    for (std::size_t i = 0; i < symbols; ++i) {
        accumulator = (accumulator << 6) |
                      static_cast<std::uint32_t>(base64_value(static_cast<unsigned char>(text[i])));
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((accumulator >> bits) & 0xFF);
        }
    }
    return out;
}

std::string signed_version_mismatch_message(std::string_view signed_version,
                                            std::string_view announced_version) {
    return "The update was signed for version " + std::string(signed_version) +
           " but the update endpoint announced version " + std::string(announced_version) +
           ". The endpoint response may have been tampered with to force installing a different release.";
}

// Each step returns on its first failure, so a key or encoding fault is reported before any
// cryptographic check runs.
Result<void> verify_package_signature(std::span<const std::uint8_t> package, const SignatureCheck& check) {
    ensure_sodium();

    // The public key: a comment line, then algorithm, key id and key.
    Result<std::string> key_text = decode_file_text(check.public_key, "public key");
    if (!key_text) return Error{key_text.error()};
    const std::vector<std::string_view> key_lines = split_lines(key_text.value());
    // The key file needs its comment line and its key line; only the second is decoded, and the
    // comment is not checked.
    if (key_lines.size() < 2) return Error{std::string(kInvalidMinisignEncodingMessage)};
    const std::optional<std::vector<unsigned char>> key = decode_line(key_lines[1], kPublicKeyFileBytes);
    if (!key) return Error{std::string(kInvalidMinisignEncodingMessage)};
    // The key accepts either algorithm pair; the signature's own bytes decide whether the package
    // is hashed first.
    if ((*key)[0] != 'E' || ((*key)[1] != 'd' && (*key)[1] != 'D')) {
        return Error{std::string(kUnsupportedAlgorithmMessage)};
    }

    // The signature: a comment line, the signature line, the trusted comment
    // and the global signature over signature and trusted comment.
    Result<std::string> signature_text = decode_file_text(check.signature, "signature");
    if (!signature_text) return Error{signature_text.error()};
    const std::vector<std::string_view> lines = split_lines(signature_text.value());
    // lines[0], the untrusted comment, is never read.
    if (lines.size() < 4 || !lines[2].starts_with(kTrustedCommentPrefix)) {
        return Error{std::string(kInvalidMinisignEncodingMessage)};
    }
    const std::optional<std::vector<unsigned char>> signature = decode_line(lines[1], kSignatureFileBytes);
    const std::optional<std::vector<unsigned char>> global = decode_line(lines[3], crypto_sign_BYTES);
    if (!signature || !global) return Error{std::string(kInvalidMinisignEncodingMessage)};
    // The comment is not trimmed, because these exact bytes are what the global signature covers.
    const std::string_view trusted_comment = lines[2].substr(kTrustedCommentPrefix.size());

    // "Ed" signs the package itself, "ED" its BLAKE2b-512 hash.
    const bool prehashed = (*signature)[0] == 'E' && (*signature)[1] == 'D';
    if (!prehashed && !((*signature)[0] == 'E' && (*signature)[1] == 'd')) {
        return Error{std::string(kUnsupportedAlgorithmMessage)};
    }
    if (!std::equal(key->begin() + 2, key->begin() + 2 + kKeyIdBytes, signature->begin() + 2)) {
        return Error{std::string(kOtherKeyMessage)};
    }

    const unsigned char* public_key = key->data() + 2 + kKeyIdBytes;
    const unsigned char* package_signature = signature->data() + 2 + kKeyIdBytes;
    int verified = -1;
    if (prehashed) {
        // The unkeyed 64-byte BLAKE2b output of the whole package is what an "ED" signature signs.
        std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
        crypto_generichash(hash.data(), hash.size(), package.data(), package.size(), nullptr, 0);
        verified = crypto_sign_verify_detached(package_signature, hash.data(), hash.size(), public_key);
    } else {
        verified = crypto_sign_verify_detached(package_signature, package.data(), package.size(), public_key);
    }
    if (verified != 0) return Error{std::string(kVerificationFailedMessage)};

    // The global message is the 64 signature bytes followed by the trusted comment. An edited
    // comment therefore fails here even when the package signature holds.
    std::vector<unsigned char> global_message(package_signature, package_signature + crypto_sign_BYTES);
    global_message.insert(global_message.end(), trusted_comment.begin(), trusted_comment.end());
    if (crypto_sign_verify_detached(global->data(), global_message.data(), global_message.size(),
                                    public_key) != 0) {
        return Error{std::string(kVerificationFailedMessage)};
    }

    // The version the release was signed for, when the comment names one.
    std::optional<std::string_view> signed_version;
    // Tab-separated fields are scanned, and the first one starting with "version:" is taken
    // verbatim after those 8 characters. Example: "file:app.msi\tversion:v1.2.0" gives "v1.2.0".
    for (std::string_view rest = trusted_comment;;) {
        const std::size_t tab = rest.find('\t');
        const std::string_view field = rest.substr(0, tab);
        if (field.starts_with("version:")) {
            signed_version = field.substr(8);
            break;
        }
        if (tab == std::string_view::npos) break;
        rest.remove_prefix(tab + 1);
    }
    if (!signed_version) {
        // Without a version field the check passes, unless require_signed_version is set.
        if (check.require_signed_version) return Error{std::string(kUnsignedVersionMessage)};
        return {};
    }
    const base::VersionParse signed_parsed = base::parse_version(strip_version_prefix(*signed_version));
    const base::VersionParse announced_parsed =
        base::parse_version(strip_version_prefix(check.announced_version));
    // When both sides parse after leading "v"s are stripped, they are compared as versions, so
    // "v1.2.0" matches "1.2.0". If either side fails to parse, the raw texts must match byte for
    // byte.
    const bool same = signed_parsed && announced_parsed ? signed_parsed.value() == announced_parsed.value()
                                                        : *signed_version == check.announced_version;
    if (!same) return Error{signed_version_mismatch_message(*signed_version, check.announced_version)};
    return {};
}

}  // namespace brevix::shell::facilities
