/*
 * Serves the page's `open_url` command. It reads the URL and an optional `with` target, and checks
 * both against the access authority and the request's access entries. On a worker, it then opens
 * the URL with the system's default handler, resolving on success and rejecting with the refusal
 * or the failure.
 */
#include "shell/facilities/opener.hpp"

#include <optional>

#include "context/opener_scope.hpp"
#include "js/embedded.hpp"

namespace brevix::shell::facilities {

std::vector<std::string> OpenerFacility::document_scripts() const {
    return {std::string(js::opener_click)};
}

bool OpenerFacility::handle(std::string_view command, CommandRequest& request) {
    // open_path and reveal_item_in_dir never arrive: the tables refuse them.
    if (command != "open_url") return false;
    Result<std::string> url = request.arg_as<std::string>("url");
    if (!url) {
        request.reject(url.error());
        return true;
    }
    // A wrongly typed `with` rejects; an absent one gives an empty optional.
    Result<std::optional<std::string>> with = request.optional_arg<std::string>("with");
    if (!with) {
        request.reject(with.error());
        return true;
    }
    // Without an authority the request is rejected before any work is spawned.
    context::AccessAuthority* authority = request.app().try_state<context::AccessAuthority>();
    if (authority == nullptr) {
        request.reject("the access authority is not available");
        return true;
    }
    // The shell call may block on the system's handler; it runs on a worker.
    request.app().spawn([request, authority, url = std::move(url).value(), with = std::move(with).value()] {
        // The view points into the lambda's own copy of `with`, which lives as long as the task.
        const std::optional<std::string_view> target =
            with ? std::optional<std::string_view>(*with) : std::nullopt;
        const context::OpenUrlVerdict verdict =
            context::check_open_url(*authority, request.access_entries(), url, target);
        if (!verdict.allowed()) {
            // The verdict's refusal text is what the page receives.
            request.reject(*verdict.refusal);
            return;
        }
        if (Result<void> opened = open_with_default_handler(url); !opened) {
            request.reject(opened.error());
            return;
        }
        request.resolve(nullptr);
    });
    return true;
}

}  // namespace brevix::shell::facilities
