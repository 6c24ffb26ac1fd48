// What the stand-in update server needs of the machine, set the way an
// administrator would: its certificate authority among the machine's trusted
// roots, and WinHTTP's default proxy pointed at the server's proxy, which
// takes the front end's host to the server. The client itself is not told.
#pragma once

#include <windows.h>
//
#include <wincrypt.h>
#include <winhttp.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brevix::demo {

namespace detail {

struct StoreCloser {
    void operator()(void* store) const { ::CertCloseStore(store, 0); }
};
using UniqueStore = std::unique_ptr<void, StoreCloser>;

struct CertificateFreer {
    void operator()(const CERT_CONTEXT* certificate) const { ::CertFreeCertificateContext(certificate); }
};
using UniqueCertificate = std::unique_ptr<const CERT_CONTEXT, CertificateFreer>;

inline std::string last_error(std::string_view what) {
    return std::string(what) + " failed, error " + std::to_string(::GetLastError());
}

inline std::optional<std::vector<BYTE>> pem_to_der(std::string_view pem, std::string& error) {
    DWORD size = 0;
    if (!::CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                                nullptr, &size, nullptr, nullptr)) {
        error = last_error("reading the certificate");
        return std::nullopt;
    }
    std::vector<BYTE> der(size);
    if (!::CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                                der.data(), &size, nullptr, nullptr)) {
        error = last_error("reading the certificate");
        return std::nullopt;
    }
    der.resize(size);
    return der;
}

// The registry store itself, not the system store that gathers it with
// others: Wine carries a removal from the gathered store out in memory only,
// so a root once trusted would stay behind for every later run.
inline UniqueStore open_machine_roots(std::string& error) {
    UniqueStore store(
        ::CertOpenStore(CERT_STORE_PROV_SYSTEM_REGISTRY_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root"));
    if (!store) error = last_error("opening the machine's trusted roots");
    return store;
}

// Removes every root that `matches` picks; false when a removal fails.
template <typename Matches>
bool remove_roots(void* store, Matches matches, std::string& error) {
    std::vector<UniqueCertificate> doomed;
    const CERT_CONTEXT* found = nullptr;
    while ((found = ::CertEnumCertificatesInStore(store, found)) != nullptr) {
        if (matches(found)) doomed.emplace_back(::CertDuplicateCertificateContext(found));
    }
    for (UniqueCertificate& certificate : doomed) {
        // Deleting frees the context it is given, even when it fails.
        if (!::CertDeleteCertificateFromStore(certificate.release())) {
            error = last_error("removing a trusted root");
            return false;
        }
    }
    return true;
}

}  // namespace detail

// Makes the authority of `pem` a trusted root of the machine. Roots with the
// same subject go first: each start of the server makes a new authority of
// the same name, and the earlier ones are of no use.
inline bool trust_authority(std::string_view pem, std::string& error) {
    const auto der = detail::pem_to_der(pem, error);
    if (!der) return false;
    const detail::UniqueCertificate certificate(
        ::CertCreateCertificateContext(X509_ASN_ENCODING, der->data(), static_cast<DWORD>(der->size())));
    if (!certificate) {
        error = detail::last_error("reading the certificate");
        return false;
    }
    const detail::UniqueStore store = detail::open_machine_roots(error);
    if (!store) return false;
    const auto same_subject = [&](const CERT_CONTEXT* root) {
        return ::CertCompareCertificateName(X509_ASN_ENCODING, &root->pCertInfo->Subject,
                                            &certificate->pCertInfo->Subject);
    };
    if (!detail::remove_roots(store.get(), same_subject, error)) return false;
    if (!::CertAddCertificateContextToStore(store.get(), certificate.get(), CERT_STORE_ADD_REPLACE_EXISTING,
                                            nullptr)) {
        error = detail::last_error("adding the trusted root");
        return false;
    }
    return true;
}

// Takes the authority of `pem` out of the machine's trusted roots.
inline bool distrust_authority(std::string_view pem, std::string& error) {
    const auto der = detail::pem_to_der(pem, error);
    if (!der) return false;
    const detail::UniqueStore store = detail::open_machine_roots(error);
    if (!store) return false;
    const auto same_certificate = [&](const CERT_CONTEXT* root) {
        return root->cbCertEncoded == der->size() &&
               std::equal(der->begin(), der->end(), root->pbCertEncoded);
    };
    return detail::remove_roots(store.get(), same_certificate, error);
}

// WinHTTP's default proxy for the machine: `proxy` ("host:port") for every
// address but the machine's own, or none at all.
inline bool set_default_proxy(const std::optional<std::wstring>& proxy, std::string& error) {
    std::wstring server = proxy.value_or(L"");
    std::wstring bypass = L"<local>";
    WINHTTP_PROXY_INFO info{};
    info.dwAccessType = proxy ? WINHTTP_ACCESS_TYPE_NAMED_PROXY : WINHTTP_ACCESS_TYPE_NO_PROXY;
    info.lpszProxy = proxy ? server.data() : nullptr;
    info.lpszProxyBypass = proxy ? bypass.data() : nullptr;
    if (!::WinHttpSetDefaultProxyConfiguration(&info)) {
        error = detail::last_error("setting WinHTTP's default proxy");
        return false;
    }
    return true;
}

}  // namespace brevix::demo
