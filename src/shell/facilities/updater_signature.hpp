// Verification of a downloaded package against the release key: the key and
// the signature are each the Base64 text of a minisign file, checked as
// minisign defines it, then the version named in the trusted comment is held
// against the version the update server announced.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "shell/result.hpp"

namespace brevix::shell::facilities {

// Standard alphabet, padding required. Failures:
//   "Invalid symbol <byte>, offset <offset>."
//   "Invalid input length: <symbols>"
//   "Invalid last symbol <byte>, offset <offset>."
//   "Invalid padding"
[[nodiscard]] Result<std::string> decode_base64(std::string_view text);

inline constexpr std::string_view kInvalidMinisignEncodingMessage = "Invalid encoding in minisign data";
inline constexpr std::string_view kUnsupportedAlgorithmMessage =
    "This signature algorithm is not supported by this implementation";
inline constexpr std::string_view kOtherKeyMessage =
    "The signature was created with a different key than the one provided";
inline constexpr std::string_view kVerificationFailedMessage = "The signature verification failed";
inline constexpr std::string_view kUnsignedVersionMessage =
    "The update signature does not specify the version it was signed for, which `requireSignedVersion` "
    "requires. Re-sign and re-publish this release, or disable `requireSignedVersion`.";

// "The update was signed for version <signed> but the update endpoint
// announced version <announced>. ..."
[[nodiscard]] std::string signed_version_mismatch_message(std::string_view signed_version,
                                                          std::string_view announced_version);

struct SignatureCheck {
    std::string_view public_key;  // Base64 of the public-key file's text
    std::string_view signature;   // Base64 of the signature file's text
    std::string_view announced_version;
    bool require_signed_version = false;
};

[[nodiscard]] Result<void> verify_package_signature(std::span<const std::uint8_t> package,
                                                    const SignatureCheck& check);

}  // namespace brevix::shell::facilities
