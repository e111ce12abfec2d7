#include "launcher/candidate_phase.h"

#include <fmt/format.h>

#include "release/version_order.h"

namespace zorvi::launcher {

namespace {

void install_ahead_of_the_list(StageTwoHost& host) {
    auto bundled = host.read_bundled_manifest();
    if (!bundled || !bundled_is_newest(bundled->version, host.list_installed())) {
        return;
    }
    if (auto installed = host.install_bundled(); !installed) {
        host.log(fmt::format("Bundled stage two {} not installed: {}", bundled->version, installed.error()));
    }
}

// Starts the candidate until it is ready or its count passes the threshold.
bool attempt(StageTwoHost& host, LaunchState& state, const LaunchCandidate& candidate) {
    while (crash_count_of(state, candidate.version) <= crash_threshold) {
        if (!host.exists(candidate.exe_path)) {
            return false;
        }
        LaunchOutcome outcome = host.run(candidate);
        host.log(fmt::format("Stage two {} ({}): {}", candidate.version, source_name(candidate.source),
                             outcome_name(outcome)));
        if (outcome == LaunchOutcome::ready) {
            return true;
        }
        add_crash(state, candidate.version);
        host.write_state(state);
    }
    return false;
}

}  // namespace

std::string_view source_name(CandidateSource source) {
    return source == CandidateSource::installed ? "Installed" : "Bundled";
}

std::string_view outcome_name(LaunchOutcome outcome) {
    switch (outcome) {
        case LaunchOutcome::ready:
            return "Ready";
        case LaunchOutcome::crashed:
            return "Crashed";
        case LaunchOutcome::timeout:
            return "Timeout";
    }
    return "Crashed";
}

bool bundled_is_newest(std::string_view bundled_version,
                       const std::vector<release::InstalledVersion>& installed) {
    for (const auto& version : installed) {
        if (release::compare_versions(bundled_version, version.version) != std::strong_ordering::greater) {
            return false;
        }
    }
    return true;
}

std::vector<LaunchCandidate> build_candidates(const std::vector<release::InstalledVersion>& installed,
                                              const std::optional<std::string>& bundled_version,
                                              const std::filesystem::path& bundled_exe) {
    std::vector<LaunchCandidate> candidates;
    for (std::size_t i = 0; i < installed.size() && i < installed_candidates; ++i) {
        candidates.push_back({installed[i].version, installed[i].exe_path, CandidateSource::installed});
    }
    if (bundled_version) {
        candidates.push_back({*bundled_version, bundled_exe, CandidateSource::bundled});
    }
    return candidates;
}

std::optional<LaunchCandidate> run_candidate_phase(StageTwoHost& host, LaunchState& state) {
    install_ahead_of_the_list(host);
    auto bundled = host.read_bundled_manifest();
    std::optional<std::string> bundled_version;
    std::filesystem::path bundled_exe;
    if (bundled) {
        bundled_version = bundled->version;
        bundled_exe = host.bundled_exe_path(bundled->version);
    }
    auto candidates = build_candidates(host.list_installed(), bundled_version, bundled_exe);
    for (const LaunchCandidate& candidate : candidates) {
        if (candidate.source == CandidateSource::bundled) {
            auto reinstalled = host.install_bundled();
            if (!reinstalled) {
                host.log(fmt::format("Bundled reinstall failed: {}", reinstalled.error()));
                continue;
            }
            remove_record(state, candidate.version);
            host.write_state(state);
        }
        if (attempt(host, state, candidate)) {
            return candidate;
        }
    }
    return std::nullopt;
}

}  // namespace zorvi::launcher
