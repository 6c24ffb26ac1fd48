// Minisign files as the updater receives them, in two forms chosen by the
// first byte of the input.
//
// Even: the rest is a public-key file, a signature file, the announced
// version and the package, cut at NUL bytes. Both files go in as the Base64
// of their text, the way the updater's settings and manifests carry them.
// The key field also goes to the Base64 reader as it is: whatever that reader
// accepts must be the one canonical encoding of what it decodes.
//
// Odd: the rest is a trusted comment, the announced version and the package,
// cut at NUL bytes. The target signs the package itself with a fixed key, so
// verification must get past the signatures: it may only fail on the version
// rule. The same files must then refuse a package with one byte changed.
#include <sodium.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.hpp"
#include "fuzz_support.hpp"
#include "shell/facilities/updater_signature.hpp"
#include "webview/base64.hpp"

namespace {

using namespace brevix;
using namespace brevix::shell::facilities;
using brevix::shell::Result;

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string as_text(const unsigned char* data, std::size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

struct SigningKey {
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key{};
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_key{};
    std::string key_id = "\x01\x23\x45\x67\x89\xab\xcd\xef";
    std::string public_key_file;  // Base64 of the file's text

    SigningKey() {
        if (sodium_init() < 0) std::abort();
        std::array<unsigned char, crypto_sign_SEEDBYTES> seed{};
        seed.fill(7);
        crypto_sign_seed_keypair(public_key.data(), secret_key.data(), seed.data());
        const std::string line = "Ed" + key_id + as_text(public_key.data(), public_key.size());
        public_key_file =
            webview::detail::base64_encode("untrusted comment: minisign public key 0123456789ABCDEF\n" +
                                           webview::detail::base64_encode(line) + "\n");
    }

    // Base64 of a signature file's text; "ED" signs the package's BLAKE2b-512
    // hash, "Ed" the package itself.
    std::string sign(std::string_view package, std::string_view trusted_comment, bool prehashed) const {
        std::array<unsigned char, crypto_sign_BYTES> signature{};
        if (prehashed) {
            std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
            crypto_generichash(hash.data(), hash.size(), bytes_of(package).data(), package.size(), nullptr,
                               0);
            crypto_sign_detached(signature.data(), nullptr, hash.data(), hash.size(), secret_key.data());
        } else {
            crypto_sign_detached(signature.data(), nullptr, bytes_of(package).data(), package.size(),
                                 secret_key.data());
        }
        const std::string signature_bytes = as_text(signature.data(), signature.size());
        const std::string global_message = signature_bytes + std::string(trusted_comment);
        std::array<unsigned char, crypto_sign_BYTES> global{};
        crypto_sign_detached(global.data(), nullptr, bytes_of(global_message).data(), global_message.size(),
                             secret_key.data());
        const std::string line = (prehashed ? "ED" : "Ed") + key_id + signature_bytes;
        return webview::detail::base64_encode(
            "untrusted comment: signature from minisign secret key\n" + webview::detail::base64_encode(line) +
            "\ntrusted comment: " + std::string(trusted_comment) + "\n" +
            webview::detail::base64_encode(as_text(global.data(), global.size())) + "\n");
    }
};

bool is_version_failure(const std::string& error, std::string_view announced) {
    return error == kUnsignedVersionMessage ||
           (error.starts_with("The update was signed for version ") &&
            error.find(" but the update endpoint announced version " + std::string(announced) + ". ") !=
                std::string::npos);
}

void check_own_signature(std::string_view input, std::string_view rest) {
    static const SigningKey key;
    const std::vector<std::string_view> fields = fuzz::split_fields(rest, 3);
    // The comment is one line of UTF-8 text in the file.
    std::string comment = base::utf8_lossy(fields[0]);
    std::erase_if(comment, [](char c) { return c == '\n' || c == '\r'; });
    const std::string_view announced = fields[1];
    const std::string package(fields[2]);
    const bool prehashed = !package.empty() && (package[0] & 1) != 0;

    const std::string signature = key.sign(package, comment, prehashed);
    const Result<void> lax =
        verify_package_signature(bytes_of(package), {key.public_key_file, signature, announced, false});
    const Result<void> strict =
        verify_package_signature(bytes_of(package), {key.public_key_file, signature, announced, true});
    for (const Result<void>* verified : {&lax, &strict}) {
        if (!*verified && !is_version_failure(verified->error(), announced))
            fuzz::fail("a good signature is refused", input, verified->error());
    }
    // The requirement adds one refusal, for a comment that names no version.
    if (lax && !strict && strict.error() != kUnsignedVersionMessage)
        fuzz::fail("the requirement refused a signed version", input, strict.error());
    if (!lax && (strict || strict.error() != lax.error()))
        fuzz::fail("the requirement accepted a refused version", input, lax.error());

    std::string changed = package;
    if (changed.empty()) {
        changed = "x";
    } else {
        changed[changed.size() / 2] = static_cast<char>(changed[changed.size() / 2] ^ 0x01);
    }
    const SignatureCheck check{key.public_key_file, signature, announced, false};
    const Result<void> verified = verify_package_signature(bytes_of(changed), check);
    if (verified || verified.error() != kVerificationFailedMessage)
        fuzz::fail("a changed package is not refused", input, verified ? "accepted" : verified.error());
}

void check_files(std::string_view input, std::string_view rest) {
    const std::vector<std::string_view> fields = fuzz::split_fields(rest, 4);
    const std::string public_key = webview::detail::base64_encode(fields[0]);
    const std::string signature = webview::detail::base64_encode(fields[1]);
    for (const bool require : {false, true}) {
        const SignatureCheck check{public_key, signature, fields[2], require};
        const Result<void> verified = verify_package_signature(bytes_of(fields[3]), check);
        if (!verified && verified.error().empty()) fuzz::fail("a refusal without a message", input);
    }
    // The Base64 text itself, unencoded, straight to the reader.
    const SignatureCheck raw{fields[0], fields[1], fields[2], false};
    (void)verify_package_signature(bytes_of(fields[3]), raw);

    if (const Result<std::string> decoded = decode_base64(fields[0])) {
        if (webview::detail::base64_encode(decoded.value()) != fields[0])
            fuzz::fail("Base64 accepted in a form other than the canonical one", input, decoded.value());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    if (input.empty()) return 0;
    if ((input[0] & 1) != 0) {
        check_own_signature(input, input.substr(1));
    } else {
        check_files(input, input.substr(1));
    }
    return 0;
}
