// Natively there is no window to show a page in; the portable core is tested
// without a web view.
#include "webview/webview.hpp"

namespace brevix::webview {

CreateResult WebView::create(WebViewOptions) {
    return {nullptr, "no web view runtime found: web views exist only in the Windows build"};
}

}  // namespace brevix::webview
