/*
 * Decides where navigations and new windows may go by comparing serialized origins, without
 * carrying anything out. Both navigation checks rest on leaves_current_origin, which uses
 * origin_text to reduce a URL to its origin or to none. For a new window, is_in_app_url gives the
 * URL a class, and new_window_action combines that class with the kind of window asking.
 */
#include "shell/navigation_policy.h"

#include <array>

#include "base/url.h"

namespace zorvi::shell {
namespace {

// The payment provider's hosted checkout, and the sign-in provider's hosted pages.
constexpr std::string_view checkout_host = "checkout.stripe.com";
// The leading dot demands a subdomain: eu.auth.amazoncognito.com matches, the bare
// amazoncognito.com does not.
constexpr std::string_view sign_in_suffix = ".amazoncognito.com";
constexpr std::string_view local_sign_in_port = ":4002";
constexpr std::string_view local_sign_in_path = "/oauth2/authorize";

std::optional<std::string> origin_text(const Url& url) {
    const Origin origin = url.origin();
    // An opaque origin, as of about:blank or a data: URL, becomes none. Callers must test for none
    // before comparing, since two empty optionals are equal.
    if (origin.is_opaque())
        return std::nullopt;
    return origin.serialize();
}

std::optional<std::string> origin_text(std::string_view text) {
    const auto url = Url::parse(text);
    if (!url)
        return std::nullopt;
    return origin_text(*url);
}

}  // namespace

bool is_external_scheme(std::string_view scheme) {
    static constexpr std::array<std::string_view, 4> schemes{"https", "http", "mailto", "tel"};
    for (const auto external : schemes) {
        if (scheme == external)
            return true;
    }
    return false;
}

bool leaves_current_origin(const std::optional<std::string>& current, std::string_view target) {
    if (!current)
        return false;
    const auto current_origin = origin_text(*current);
    if (!current_origin)
        return false;
    const auto target_origin = origin_text(target);
    return !target_origin || *target_origin != *current_origin;
}

LinkClass is_in_app_url(std::string_view url_text, std::string_view page_url,
                        const std::optional<std::string>& auth_host) {
    const auto url = Url::parse(url_text);
    if (!url)
        return LinkClass::unusable;
    if (url->scheme() == "https") {
        const std::string host = url->parsed_host() ? url->hostname() : std::string();
        if (host == checkout_host)
            return LinkClass::checkout;
        if (host.size() >= sign_in_suffix.size() && host.ends_with(sign_in_suffix))
            return LinkClass::sign_in;
    }
    const auto origin = origin_text(*url);
    if (auth_host && origin == "http://" + *auth_host + std::string(local_sign_in_port) &&
        url->pathname() == local_sign_in_path) {
        return LinkClass::sign_in;
    }
    // The first test keeps two URLs without an origin from comparing equal; a file: URL wanted by
    // a page with an empty URL thus ends as unusable.
    if (origin && origin == origin_text(page_url))
        return LinkClass::same_origin;
    return is_external_scheme(url->scheme()) ? LinkClass::external : LinkClass::unusable;
}

NavigationVerdict top_level_navigation(const std::optional<std::string>& recorded_origin,
                                       const std::optional<std::string>& current, std::string_view target) {
    // The shell's own destination is let through first, or its move to another origin would be
    // cancelled by the comparison below.
    if (recorded_origin && origin_text(target) == recorded_origin)
        return NavigationVerdict::allow;
    return leaves_current_origin(current, target) ? NavigationVerdict::cancel_and_open_outside
                                                  : NavigationVerdict::allow;
}

NavigationVerdict frame_navigation(const std::optional<std::string>& last_frame_url,
                                   const std::optional<std::string>& top_url, std::string_view target) {
    // Before a frame's first recorded navigation, or without a top URL, there is nothing to
    // compare, so the frame proceeds.
    if (!last_frame_url || !top_url)
        return NavigationVerdict::allow;
    const auto frame_origin = origin_text(*last_frame_url);
    if (frame_origin && frame_origin == origin_text(*top_url) &&
        leaves_current_origin(last_frame_url, target)) {
        return NavigationVerdict::cancel_and_open_outside;
    }
    return NavigationVerdict::allow;
}

NewWindowAction new_window_action(Opener opener, LinkClass link) {
    if (opener == Opener::child_popup)
        return NewWindowAction::refuse;
    // Asked before the refusal for secondary windows, so such a window can still hand a link to
    // the desktop though it may open no popup.
    if (link == LinkClass::external)
        return NewWindowAction::open_outside;
    if (opener == Opener::secondary)
        return NewWindowAction::refuse;
    switch (link) {
        case LinkClass::checkout:
            return NewWindowAction::checkout_popup;
        case LinkClass::sign_in:
            return NewWindowAction::sign_in_popup;
        case LinkClass::same_origin:
            return NewWindowAction::separate_popup;
        default:
            return NewWindowAction::refuse;
    }
}

}  // namespace zorvi::shell
