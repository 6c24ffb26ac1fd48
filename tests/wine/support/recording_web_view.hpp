// A web view without a browser: its page is the front end and keeps every
// script the program runs in it, for tests that read what a page was sent.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "webview/webview.hpp"

namespace brevix::test_support {

class RecordingWebView final : public webview::WebView {
public:
    void navigate(const std::string&) override {}
    std::string current_url() const override { return "https://meet.brevix.example/"; }
    void eval(const std::string& script) override {
        const std::lock_guard lock(m_mutex);
        m_scripts.push_back(script);
    }
    void set_bounds(int, int, int, int) override {}
    void close() override {}

    std::vector<std::string> scripts() const {
        const std::lock_guard lock(m_mutex);
        return m_scripts;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_scripts;
};

}  // namespace brevix::test_support
