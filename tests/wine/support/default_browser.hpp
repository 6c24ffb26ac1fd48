// Wine's default browser and mailer pointed at url_recorder.exe for the life
// of the object: ShellExecute of a web or mail address starts winebrowser,
// which runs the first command of HKCU\Software\Wine\WineBrowser "Browsers"
// (or "Mailers") as a host command with the address appended. The host's
// `wine` runs the recorder in the same prefix, and the recorder appends what
// it got to a file. The values the prefix had are put back afterwards.
#pragma once

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.hpp"

namespace brevix::test_support {

class RecordingBrowser {
public:
    // Every address opened while this lives is appended to `record_file`.
    explicit RecordingBrowser(std::wstring record_file) : m_file(std::move(record_file)) {
        if (::RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Wine\\WineBrowser", 0, nullptr, 0,
                              KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &m_key, nullptr) != ERROR_SUCCESS) {
            m_key = nullptr;
            return;
        }
        m_command = L"wine \"" + test_program_folder() + L"url_recorder.exe\" \"" + m_file + L"\"";
        std::wstring list = m_command;
        list.push_back(L'\0');
        list.push_back(L'\0');
        for (Saved& saved : m_saved) {
            saved.value = read(saved.name);
            m_ready &= ::RegSetValueExW(m_key, saved.name, 0, REG_MULTI_SZ,
                                        reinterpret_cast<const BYTE*>(list.data()),
                                        static_cast<DWORD>(list.size() * sizeof(wchar_t))) == ERROR_SUCCESS;
        }
    }

    RecordingBrowser(const RecordingBrowser&) = delete;
    RecordingBrowser& operator=(const RecordingBrowser&) = delete;

    ~RecordingBrowser() {
        if (m_key == nullptr) return;
        for (const Saved& saved : m_saved) {
            if (saved.value) {
                ::RegSetValueExW(m_key, saved.name, 0, saved.value->type,
                                 reinterpret_cast<const BYTE*>(saved.value->data.data()),
                                 static_cast<DWORD>(saved.value->data.size()));
            } else {
                ::RegDeleteValueW(m_key, saved.name);
            }
        }
        ::RegCloseKey(m_key);
    }

    // winebrowser reads the list into 256 characters and falls back to the
    // host's own browsers when it does not fit.
    [[nodiscard]] bool ready() const { return m_key != nullptr && m_ready && m_command.size() < 250; }
    [[nodiscard]] const std::wstring& command() const { return m_command; }

    // What the recorder got, one entry per start: its arguments after the
    // file. Empty when nothing was opened yet.
    [[nodiscard]] std::vector<nlohmann::json> received() const {
        std::vector<nlohmann::json> starts;
        std::ifstream in{std::filesystem::path(m_file), std::ios::binary};
        const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        // A line without its end is still being written: it counts next time.
        for (std::size_t begin = 0, end; (end = text.find('\n', begin)) != std::string::npos;
             begin = end + 1) {
            if (end > begin)
                starts.push_back(nlohmann::json::parse(text.substr(begin, end - begin), nullptr, false));
        }
        return starts;
    }

    // Waits until at least `count` starts were recorded; what was recorded.
    std::vector<nlohmann::json> wait_for(std::size_t count,
                                         std::chrono::milliseconds limit = std::chrono::seconds(60)) const {
        const auto end = std::chrono::steady_clock::now() + limit;
        std::vector<nlohmann::json> starts = received();
        while (starts.size() < count && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            starts = received();
        }
        return starts;
    }

private:
    struct Value {
        DWORD type = REG_NONE;
        std::vector<BYTE> data;
    };
    struct Saved {
        const wchar_t* name;
        std::optional<Value> value;
    };

    [[nodiscard]] std::optional<Value> read(const wchar_t* name) const {
        Value value;
        DWORD size = 0;
        if (::RegQueryValueExW(m_key, name, nullptr, &value.type, nullptr, &size) != ERROR_SUCCESS)
            return std::nullopt;
        value.data.resize(size);
        if (::RegQueryValueExW(m_key, name, nullptr, &value.type, value.data.data(), &size) != ERROR_SUCCESS)
            return std::nullopt;
        value.data.resize(size);
        return value;
    }

    std::wstring m_file;
    std::wstring m_command;
    HKEY m_key = nullptr;
    bool m_ready = true;
    Saved m_saved[2] = {{L"Browsers", std::nullopt}, {L"Mailers", std::nullopt}};
};

}  // namespace brevix::test_support
