// The signed release manifest: `latest.yml` of a feed base, proven with the pinned Ed25519 key to be the
// exact bytes that the maker published, and only then parsed. Also the feed bases of stage two and the
// choice between the stable and the insiders feed.
//
// Blocking network or file reads on the caller's thread; no state between calls. Log lines go to the
// given sink.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "os/environment.h"
#include "release/feed_download.h"
#include "release/manifest.h"
#include "updater/update_policy.h"
#include "updater/update_state.h"

namespace zorvi::updater {

using LogSink = std::function<void(std::string_view)>;

struct Offline {};
struct Untrusted {};
using FeedOutcome = std::variant<release::ReleaseManifest, Offline, Untrusted>;

// "Manifest", "Offline" or "Untrusted", as the log lines name them.
[[nodiscard]] std::string_view outcome_name(const FeedOutcome& outcome);

// Where the built-in feeds lie: an HTTPS base on the maker's download host and one in its release bucket.
struct FeedBases {
    std::string primary;
    std::string fallback;
};
// "/download/stage2" and "/releases/stage2" on the build's update hosts.
[[nodiscard]] FeedBases built_in_stage_two_bases();
// "/download/bootstrapper" and "/releases/bootstrapper" on the build's update hosts.
[[nodiscard]] FeedBases built_in_stage_one_bases();

// The build's key with its "\n" sequences made line feeds, else ZORVI_DESKTOP_MANIFEST_PUBLIC_KEY of the
// environment (consulted only when the build has none); empty when neither has one.
[[nodiscard]] std::string manifest_public_key(const os::EnvSnapshot& env, std::string_view built_in_key);

// The policy base, else the built-in one, without trailing slashes.
[[nodiscard]] std::string stage_two_feed_base(const std::optional<std::string>& policy_base,
                                              std::string_view built_in_base);

// The extra key minimumSupportedVersion when it reads as a version.
[[nodiscard]] std::optional<std::string> manifest_minimum_supported_version(
    const std::vector<std::pair<std::string, std::string>>& extra);

// Whether the Ed25519 signature (base64, white space around it ignored) over `bytes` verifies with the
// PEM public key. A malformed key or signature does not verify.
[[nodiscard]] bool verify_manifest_signature(std::string_view bytes, std::string_view signature_text,
                                             std::string_view public_key_pem);

// Offline when `latest.yml` was not received; Untrusted when its signature is missing or does not verify,
// or the text is no manifest; otherwise the parsed manifest. Without a key only a manifest over HTTPS,
// from a `file:` URL or over plain HTTP from this machine is taken (Untrusted, as a missing signature,
// otherwise): any other way could have changed it on the way.
[[nodiscard]] FeedOutcome fetch_release_manifest(std::string_view base, std::string_view key,
                                                 const release::FeedRequest& request, const LogSink& log);

struct FeedChoice {
    release::ReleaseManifest manifest;
    UpdateChannel channel = UpdateChannel::stable;
    std::string feed_url;  // the base that served the chosen manifest; payload URLs resolve below it
};

// The primary base, then the built-in fallback when the policy names no base, then for the insiders
// channel the insiders feed below the base that answered, whose manifest wins only when it is newer.
// Offline or Untrusted when neither base gave a manifest.
[[nodiscard]] std::variant<FeedChoice, Offline, Untrusted> select_stage_two_feed(const UpdatePolicy& policy,
                                                                                 const UpdateState& state,
                                                                                 std::string_view key,
                                                                                 const FeedBases& built_in,
                                                                                 const LogSink& log);

}  // namespace zorvi::updater
