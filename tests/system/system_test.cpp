// The client as a person uses it: brevix.exe itself, on the stand-in front
// end (demo/site) served as the front-end site, with the stand-in streamer
// beside it. A second DevTools client reads and drives the page; a failing
// test leaves screenshots of the page and of the window.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "machine_settings.hpp"
#include "shell/facilities/updater_signature.hpp"
#include "shell/win_text.hpp"
#include "support/front_end.hpp"
#include "webview/base64.hpp"

namespace brevix::test_support {
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

const std::wstring kBrevix = test_program_folder() + L"..\\brevix.exe";
const std::string kSite = std::string(BREVIX_SOURCE_DIR) + "/demo/site";

void write_bytes(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The window's own pixels, as a bottom-up 32-bit BMP.
void save_window(HWND window, const fs::path& path) {
    RECT area{};
    if (window == nullptr || !::GetClientRect(window, &area)) return;
    const int width = area.right - area.left;
    const int height = area.bottom - area.top;
    if (width <= 0 || height <= 0) return;
    const HDC screen = ::GetDC(window);
    const HDC memory = ::CreateCompatibleDC(screen);
    const HBITMAP bitmap = ::CreateCompatibleBitmap(screen, width, height);
    const HGDIOBJ old = ::SelectObject(memory, bitmap);
    ::PrintWindow(window, memory, PW_CLIENTONLY);
    BITMAPINFOHEADER info{};
    info.biSize = sizeof info;
    info.biWidth = width;
    info.biHeight = height;
    info.biPlanes = 1;
    info.biBitCount = 32;
    info.biCompression = BI_RGB;
    std::string pixels(static_cast<std::size_t>(width) * height * 4, '\0');
    ::GetDIBits(memory, bitmap, 0, height, pixels.data(), reinterpret_cast<BITMAPINFO*>(&info),
                DIB_RGB_COLORS);
    ::SelectObject(memory, old);
    ::DeleteObject(bitmap);
    ::DeleteDC(memory);
    ::ReleaseDC(window, screen);
    BITMAPFILEHEADER file{};
    file.bfType = 0x4D42;
    file.bfOffBits = sizeof file + sizeof info;
    file.bfSize = file.bfOffBits + static_cast<DWORD>(pixels.size());
    std::string bytes(reinterpret_cast<const char*>(&file), sizeof file);
    bytes.append(reinterpret_cast<const char*>(&info), sizeof info);
    bytes += pixels;
    write_bytes(path, bytes);
}

class SystemTest : public FrontEndTest {
protected:
    static void SetUpTestSuite() { start_server({.site = kSite}); }

    void SetUp() override {
        ASSERT_TRUE(server_started()) << "the local server did not start";
        // A stand-in GStreamer installation: the client only looks for its
        // main library to put its folder on the streamer's PATH.
        m_gstreamer = fs::temp_directory_path() /
                      ("brevix-system-gstreamer-" + std::to_string(::GetCurrentProcessId()));
        fs::create_directories(m_gstreamer / "bin");
        write_bytes(m_gstreamer / "bin" / "gstreamer-1.0-0.dll", "");
    }

    void TearDown() override {
        if (HasFailure() && m_run) save_screenshots();
        m_run.reset();
        std::error_code ignored;
        fs::remove_all(m_gstreamer, ignored);
    }

    FrontEndRun& start(const std::wstring& arguments = {}) {
        FrontEndRun::Options options;
        options.program = kBrevix;
        options.arguments = arguments;
        options.variables[L"GSTREAMER_1_0_ROOT_MSVC_X86_64"] = m_gstreamer.wstring();
        m_run = std::make_unique<FrontEndRun>(server(), std::move(options));
        return *m_run;
    }

    // Clicks the element as a mouse would, at its centre in the page.
    static bool click(const FrontEndRun& run, const std::string& id) {
        const PageDriver::Evaluation where = run.page().evaluate(
            "(() => { const r = document.getElementById('" + id +
            "').getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2]; })()");
        if (!where.ok) return false;
        const double x = where.value.at(0).get<double>();
        const double y = where.value.at(1).get<double>();
        for (const char* type : {"mousePressed", "mouseReleased"}) {
            const auto reply = run.page().command(
                "Input.dispatchMouseEvent",
                {{"type", type}, {"x", x}, {"y", y}, {"button", "left"}, {"clickCount", 1}});
            if (!reply.error.empty()) return false;
        }
        return true;
    }

    static std::vector<Json> status_lines(const FrontEndRun& run) {
        const PageDriver::Evaluation lines = run.page().evaluate(
            "[...document.querySelectorAll('#status li')].map((item) => JSON.parse(item.textContent))");
        return lines.ok ? lines.value.get<std::vector<Json>>() : std::vector<Json>{};
    }

private:
    void save_screenshots() {
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        const fs::path folder = fs::path(test_program_folder()) / "system-failures";
        std::error_code ignored;
        fs::create_directories(folder, ignored);
        const std::string name = std::string(test->test_suite_name()) + "." + test->name();
        const auto shot = m_run->page().command("Page.captureScreenshot", {{"format", "png"}});
        if (shot.error.empty()) {
            if (const auto png = webview::detail::base64_decode(shot.result.value("data", "")))
                write_bytes(folder / (name + "-page.png"), *png);
        }
        for (const HWND window : m_run->process().visible_windows())
            save_window(window, folder / (name + "-window.bmp"));
        std::printf("screenshots in %s\n", folder.string().c_str());
    }

    fs::path m_gstreamer;
    std::unique_ptr<FrontEndRun> m_run;
};

// The road of a stream: the user picks a source and clicks Start; the
// streamer's lines show up live; Stop ends it with the streamer's own code.
TEST_F(SystemTest, AStreamFromTheClickOnStartToItsEnd) {
    FrontEndRun& run = start();
    ASSERT_TRUE(run.attach()) << run.error();
    ASSERT_FALSE(run.page()
                     .wait_for("document.body.dataset.ready === 'true' && "
                               "document.querySelectorAll('#sources tbody tr').length > 0")
                     .is_null())
        << run.process().output();
    EXPECT_EQ(run.page().evaluate("document.getElementById('gstreamer').textContent").value,
              "GStreamer found.");

    // The first monitor is the source.
    ASSERT_TRUE(run.page().evaluate("document.querySelector('#sources tbody tr button').click(), true").ok);
    ASSERT_TRUE(click(run, "start"));
    ASSERT_FALSE(run.page()
                     .wait_for("[...document.querySelectorAll('#status li')].some((item) => "
                               "JSON.parse(item.textContent).type === 'stats')")
                     .is_null())
        << testing::PrintToString(status_lines(run)) << run.process().output();
    ASSERT_TRUE(click(run, "stop"));
    EXPECT_EQ(
        run.page().wait_for("document.getElementById('stream-state').textContent.startsWith('ended') && "
                            "document.getElementById('stream-state').textContent"),
        "ended (0)");

    const std::vector<Json> lines = status_lines(run);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines.front().value("type", ""), "started");
    EXPECT_EQ(lines.front().at("config").at("source").value("kind", ""), "monitor");
    EXPECT_EQ(lines.at(lines.size() - 2), (Json{{"type", "stopped"}}));
    EXPECT_EQ(lines.back(), (Json{{"type", "ended"}, {"code", 0}}));
}

// The road of a room link: a second start hands its link to the running
// client and ends; the page of the first is then in the room.
TEST_F(SystemTest, ARoomLinkGivenToASecondStartArrivesInThePage) {
    FrontEndRun& run = start();
    ASSERT_TRUE(run.attach()) << run.error();
    EXPECT_EQ(run.page().wait_for("document.body.dataset.ready === 'true' && "
                                  "document.getElementById('room').textContent"),
              "none");

    ChildProcess::Options link;
    link.arguments = L"varizidavi://join?room=abc#x";
    ChildProcess second(kBrevix, link);
    EXPECT_EQ(second.wait(60s), 0u) << second.output();
    EXPECT_EQ(run.page().wait_for("document.body.dataset.ready === 'true' && location.hash === '#x' && "
                                  "document.getElementById('room').textContent"),
              "abc")
        << run.process().output();
    EXPECT_EQ(run.page().evaluate("location.href").value, "https://meet.brevix.example/?room=abc#x");
}

// The machine set up for the local update server as scripts/run sets it up:
// the server's authority among the trusted roots and WinHTTP's default proxy
// pointed at the server, for the life of the object.
class LocalUpdateMachine {
public:
    explicit LocalUpdateMachine(const LocalServer& server) : m_authority(read_file(server.path("ca.pem"))) {
        m_ready = demo::trust_authority(m_authority, m_error) &&
                  demo::set_default_proxy(L"127.0.0.1:" + std::to_wstring(server.port("proxy")), m_error);
    }
    LocalUpdateMachine(const LocalUpdateMachine&) = delete;
    LocalUpdateMachine& operator=(const LocalUpdateMachine&) = delete;
    ~LocalUpdateMachine() {
        std::string ignored;
        demo::set_default_proxy(std::nullopt, ignored);
        demo::distrust_authority(m_authority, ignored);
    }

    [[nodiscard]] bool ready() const { return m_ready; }
    [[nodiscard]] const std::string& error() const { return m_error; }

private:
    std::string m_authority;
    std::string m_error;
    bool m_ready = false;
};

// Whether the machine keeps `pem` among its trusted roots for later
// processes: the registry key named after the root's thumbprint.
bool root_is_kept(const std::string& pem) {
    std::string error;
    const auto der = demo::detail::pem_to_der(pem, error);
    if (!der) return false;
    const demo::detail::UniqueCertificate certificate(
        ::CertCreateCertificateContext(X509_ASN_ENCODING, der->data(), static_cast<DWORD>(der->size())));
    BYTE hash[20] = {};
    DWORD size = sizeof hash;
    if (!certificate ||
        !::CertGetCertificateContextProperty(certificate.get(), CERT_SHA1_HASH_PROP_ID, hash, &size))
        return false;
    std::wstring key = L"Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\";
    constexpr wchar_t kHex[] = L"0123456789ABCDEF";
    for (DWORD i = 0; i < size; ++i) {
        key += kHex[hash[i] >> 4];
        key += kHex[hash[i] & 0xF];
    }
    HKEY opened = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) return false;
    ::RegCloseKey(opened);
    return true;
}

// The next run, of the tests or of scripts/run, must find the machine as it
// was: a root left behind would shadow the next server's authority of the
// same name, and its check would fail in the secure channel.
TEST_F(SystemTest, TheMachineIsSetUpForTheLocalServerAndLeftAsItWas) {
    const std::string authority = read_file(server().path("ca.pem"));
    {
        const LocalUpdateMachine machine(server());
        ASSERT_TRUE(machine.ready()) << machine.error();
        EXPECT_TRUE(root_is_kept(authority));
    }
    EXPECT_FALSE(root_is_kept(authority));
    WINHTTP_PROXY_INFO proxy{};
    ASSERT_TRUE(::WinHttpGetDefaultProxyConfiguration(&proxy));
    EXPECT_EQ(proxy.dwAccessType, static_cast<DWORD>(WINHTTP_ACCESS_TYPE_NO_PROXY));
    if (proxy.lpszProxy != nullptr) ::GlobalFree(proxy.lpszProxy);
    if (proxy.lpszProxyBypass != nullptr) ::GlobalFree(proxy.lpszProxyBypass);
}

// The road of an update: the user checks for one; the client asks the update
// location of its own settings, which the machine's proxy takes to the local
// server, downloads the package with progress and refuses it, because it is
// not signed with the maker's key.
TEST_F(SystemTest, AnUpdateIsFoundDownloadedWithProgressAndRefusedForItsSignature) {
    constexpr std::size_t kPackageSize = 300000;
    write_bytes(fs::path(server().path("package.bin")), std::string(kPackageSize, 'p'));
    server().routes(
        {{"/download/brevix-0.2.3-setup.exe",
          {{"status", 200}, {"body_file", "package.bin"}, {"pieces", 10}, {"piece_delay", 0.02}}}});
    const LocalUpdateMachine machine(server());
    ASSERT_TRUE(machine.ready()) << machine.error();

    FrontEndRun& run = start();
    ASSERT_TRUE(run.attach()) << run.error();
    ASSERT_FALSE(run.page().wait_for("document.body.dataset.ready === 'true'").is_null())
        << run.process().output();
    ASSERT_TRUE(click(run, "check"));
    EXPECT_EQ(
        run.page().wait_for("document.getElementById('update').textContent.startsWith('update failed') && "
                            "document.getElementById('update').textContent"),
        "update failed: " + std::string(shell::facilities::kOtherKeyMessage))
        << run.process().output();
    // The progress messages reach the page by their own way, and some may
    // still be on it when the refusal has been answered.
    const std::string bar =
        "(() => { const bar = document.getElementById('progress'); return [bar.value, bar.max]; })()";
    EXPECT_EQ(run.page().wait_for("(() => { const bar = document.getElementById('progress'); "
                                  "return bar.value > 0 && bar.value === bar.max; })()"),
              true)
        << "the progress bar never filled; it reads " << run.page().evaluate(bar).value.dump();
    EXPECT_EQ(run.page().evaluate(bar).value, Json::array({kPackageSize, kPackageSize}));
    EXPECT_TRUE(run.process().running());

    // The manifest and the package came through the proxy from the server.
    std::vector<std::string> through_proxy;
    std::vector<std::string> fetched;
    for (const Json& request : server().requests()) {
        const std::string target = request.value("target", "");
        if (request.value("listener", "") == "proxy") through_proxy.push_back(target);
        if (request.value("listener", "") == "front" && target.find("/download/") != std::string::npos)
            fetched.push_back(target.substr(target.find("/download/")));
    }
    EXPECT_NE(std::ranges::find(through_proxy, "meet.brevix.example:443"), through_proxy.end());
    EXPECT_EQ(fetched,
              (std::vector<std::string>{"/download/latest.json", "/download/brevix-0.2.3-setup.exe"}));
}

}  // namespace
}  // namespace brevix::test_support
