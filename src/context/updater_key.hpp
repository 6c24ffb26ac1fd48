// The public key that proves updates authentic: the Base64 text of the
// minisign public-key file config/release.pub. The secret half never enters
// the repository. A build may put its own key in place of this one by
// defining BREVIX_UPDATER_PUBKEY as a string literal of the same form.
#pragma once

#include <string_view>

namespace brevix::context {

#ifdef BREVIX_UPDATER_PUBKEY
inline constexpr std::string_view kUpdaterPublicKey = BREVIX_UPDATER_PUBKEY;
#else
inline constexpr std::string_view kUpdaterPublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgOTNFRTg0Mjc5Q0IzNERGNgpSV1QyVGJPY0o0VHVrenhNbnV6bS90"
    "OHFLaXdJSXFtR3kxZEhma3B2elg3VE1xV1djUmxNQ2R6Sgo=";
#endif

}  // namespace brevix::context
