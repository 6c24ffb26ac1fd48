// Sets up the machine for the stand-in front end and update server:
//   brevix-demo-machine trust CA.pem     the server's authority becomes a trusted root
//   brevix-demo-machine distrust CA.pem  and stops being one
//   brevix-demo-machine proxy HOST:PORT  WinHTTP's default proxy
//   brevix-demo-machine proxy none       no default proxy
#include <windows.h>
//
#include <shellapi.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include "machine_settings.hpp"

namespace {

std::optional<std::string> read_file(const wchar_t* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int usage() {
    std::fputs("usage: brevix-demo-machine trust|distrust CA.pem | proxy HOST:PORT|none\n", stderr);
    return 2;
}

}  // namespace

int main() {
    int count = 0;
    const std::unique_ptr<LPWSTR, decltype(&::LocalFree)> arguments(
        ::CommandLineToArgvW(::GetCommandLineW(), &count), &::LocalFree);
    if (!arguments || count != 3) return usage();
    const std::wstring action = arguments.get()[1];
    const wchar_t* value = arguments.get()[2];

    std::string error;
    bool done = false;
    if (action == L"trust" || action == L"distrust") {
        const std::optional<std::string> pem = read_file(value);
        if (!pem) {
            std::fprintf(stderr, "brevix-demo-machine: cannot read %ls\n", value);
            return 1;
        }
        done = action == L"trust" ? brevix::demo::trust_authority(*pem, error)
                                  : brevix::demo::distrust_authority(*pem, error);
    } else if (action == L"proxy") {
        const std::wstring proxy = value;
        done = brevix::demo::set_default_proxy(proxy == L"none" ? std::nullopt : std::optional(proxy), error);
    } else {
        return usage();
    }
    if (!done) std::fprintf(stderr, "brevix-demo-machine: %s\n", error.c_str());
    return done ? 0 : 1;
}
