#include "updater/manifest_fetch.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

#include <fmt/format.h>

#include "base/base64.h"
#include "base/settings.h"
#include "base/url.h"
#include "release/data_paths.h"
#include "release/version_order.h"
#include "release/white_space.h"

namespace zorvi::updater {
namespace {

constexpr std::size_t signature_size = 64;
constexpr std::string_view key_variable = "ZORVI_DESKTOP_MANIFEST_PUBLIC_KEY";
constexpr std::string_view no_key_line =
    "[updater] No pinned manifest key; trusting latest.yml over HTTPS and sha512 only.";
constexpr std::string_view missing_signature_line =
    "[updater] latest.yml signature missing; refusing update.";
constexpr std::string_view invalid_signature_line =
    "[updater] latest.yml signature is invalid; refusing update.";

struct BioCloser {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct KeyCloser {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct ContextCloser {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

std::unique_ptr<EVP_PKEY, KeyCloser> read_ed25519_key(std::string_view pem) {
    std::unique_ptr<BIO, BioCloser> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) {
        return nullptr;
    }
    std::unique_ptr<EVP_PKEY, KeyCloser> key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
    if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_ED25519) {
        return nullptr;
    }
    return key;
}

// Without a signature only the way a manifest came can vouch for it: HTTPS, a file of this machine or its
// network, or plain HTTP that never left this machine. Any other scheme (http from elsewhere, ws, ftp, one
// nobody knows) could have been rewritten on the way.
bool is_protected_transport(std::string_view base) {
    auto url = Url::parse(base);
    if (!url) {
        return false;
    }
    if (url->scheme() == "https" || url->scheme() == "file") {
        return true;
    }
    if (url->scheme() != "http" || !url->parsed_host()) {
        return false;
    }
    const UrlHost& host = *url->parsed_host();
    switch (host.kind()) {
        case UrlHost::Kind::ipv4:
            return host.serialized().starts_with("127.");
        case UrlHost::Kind::ipv6:
            return host.serialized() == "[::1]";
        case UrlHost::Kind::domain:
            return host.serialized() == "localhost";
        default:
            return false;
    }
}

std::string trimmed(std::string_view text) {
    return std::string(release::trim_white_space(text));
}

}  // namespace

std::string_view outcome_name(const FeedOutcome& outcome) {
    if (std::holds_alternative<Offline>(outcome)) {
        return "Offline";
    }
    if (std::holds_alternative<Untrusted>(outcome)) {
        return "Untrusted";
    }
    return "Manifest";
}

FeedBases built_in_stage_two_bases() {
    return FeedBases{.primary = fmt::format("https://{}/download/stage2", settings::update_host),
                     .fallback = fmt::format("https://{}/releases/stage2", settings::update_fallback_host)};
}

FeedBases built_in_stage_one_bases() {
    return FeedBases{
        .primary = fmt::format("https://{}/download/bootstrapper", settings::update_host),
        .fallback = fmt::format("https://{}/releases/bootstrapper", settings::update_fallback_host)};
}

std::string manifest_public_key(const os::EnvSnapshot& env, std::string_view built_in_key) {
    std::string key;
    for (std::size_t i = 0; i < built_in_key.size(); ++i) {
        if (built_in_key[i] == '\\' && i + 1 < built_in_key.size() && built_in_key[i + 1] == 'n') {
            key += '\n';
            ++i;
        } else {
            key += built_in_key[i];
        }
    }
    key = trimmed(key);
    if (!key.empty()) {
        return key;
    }
    if (auto value = release::env_value(env, key_variable)) {
        return trimmed(*value);
    }
    return {};
}

std::string stage_two_feed_base(const std::optional<std::string>& policy_base,
                                std::string_view built_in_base) {
    std::string_view base = policy_base ? std::string_view(*policy_base) : built_in_base;
    while (base.ends_with('/')) {
        base.remove_suffix(1);
    }
    return std::string(base);
}

std::optional<std::string> manifest_minimum_supported_version(
    const std::vector<std::pair<std::string, std::string>>& extra) {
    for (const auto& [key, value] : extra) {
        if (key == "minimumSupportedVersion") {
            return policy_version(Json(value));
        }
    }
    return std::nullopt;
}

bool verify_manifest_signature(std::string_view bytes, std::string_view signature_text,
                               std::string_view public_key_pem) {
    auto key = read_ed25519_key(public_key_pem);
    if (!key) {
        return false;
    }
    auto signature = base64::decode_strict(release::trim_white_space(signature_text));
    if (!signature || signature->size() != signature_size) {
        return false;
    }
    std::unique_ptr<EVP_MD_CTX, ContextCloser> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
        return false;
    }
    return EVP_DigestVerify(context.get(), signature->data(), signature->size(),
                            reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) == 1;
}

FeedOutcome fetch_release_manifest(std::string_view base, std::string_view key,
                                   const release::FeedRequest& request, const LogSink& log) {
    if (key.empty() && !is_protected_transport(base)) {
        log(missing_signature_line);
        return Untrusted{};
    }
    std::string manifest_url = fmt::format("{}/{}", base, release::manifest_file_name);
    auto text = release::fetch_feed_text(manifest_url, request);
    if (!text) {
        return Offline{};
    }
    if (key.empty()) {
        log(no_key_line);
    } else {
        auto signature = release::fetch_feed_text(manifest_url + ".sig", request);
        if (!signature) {
            log(missing_signature_line);
            return Untrusted{};
        }
        if (!verify_manifest_signature(*text, *signature, key)) {
            log(invalid_signature_line);
            return Untrusted{};
        }
    }
    auto manifest = release::parse_release_manifest(*text);
    if (!manifest) {
        return Untrusted{};
    }
    return std::move(*manifest);
}

std::variant<FeedChoice, Offline, Untrusted> select_stage_two_feed(const UpdatePolicy& policy,
                                                                   const UpdateState& state,
                                                                   std::string_view key,
                                                                   const FeedBases& built_in,
                                                                   const LogSink& log) {
    std::string base = stage_two_feed_base(policy.base_url, built_in.primary);
    std::optional<std::string> fallback;
    if (!policy.base_url) {
        fallback = stage_two_feed_base(std::nullopt, built_in.fallback);
    }
    // Credentials go only to a base that an administrator chose.
    const release::FeedRequest request = release::feed_request_for(policy.base_url, base);
    FeedOutcome outcome = fetch_release_manifest(base, key, request, log);
    if (!std::holds_alternative<release::ReleaseManifest>(outcome) && fallback) {
        log(fmt::format("[updater] stage two: no verified feed at {} ({}); trying {}", base,
                        outcome_name(outcome), *fallback));
        base = *fallback;
        outcome = fetch_release_manifest(base, key, {}, log);
    }
    if (std::holds_alternative<Offline>(outcome)) {
        log("[updater] stage two: offline");
        return Offline{};
    }
    if (std::holds_alternative<Untrusted>(outcome)) {
        log("[updater] stage two: feed-untrusted");
        return Untrusted{};
    }
    FeedChoice choice{.manifest = std::get<release::ReleaseManifest>(std::move(outcome)),
                      .channel = UpdateChannel::stable,
                      .feed_url = base};
    UpdateChannel effective =
        policy.channel.value_or(state.requested_channel.value_or(UpdateChannel::stable));
    if (effective != UpdateChannel::insiders) {
        return choice;
    }
    std::string insiders_url = channel_feed_url(UpdateChannel::insiders, base);
    FeedOutcome insiders = fetch_release_manifest(insiders_url, key, request, log);
    auto* offered = std::get_if<release::ReleaseManifest>(&insiders);
    if (offered == nullptr) {
        log(fmt::format("[updater] insiders feed ignored ({}); using the stable feed alone",
                        outcome_name(insiders)));
        return choice;
    }
    if (release::compare_versions(offered->version, choice.manifest.version) ==
        std::strong_ordering::greater) {
        return FeedChoice{
            .manifest = std::move(*offered), .channel = UpdateChannel::insiders, .feed_url = insiders_url};
    }
    return choice;
}

}  // namespace zorvi::updater
