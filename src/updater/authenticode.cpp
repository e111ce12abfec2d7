#include "updater/authenticode.h"

#include <array>
#include <thread>

#include <fmt/format.h>

#include "base/unicode.h"
#include "os/known_folders.h"
#include "os/path_text.h"
#include "release/white_space.h"

namespace zorvi::updater {
namespace {

constexpr std::string_view environment_left_out = "PSModulePath";

// The single quotation marks that end a PowerShell literal: ' and U+2018 to U+201B.
bool is_powershell_quote(char32_t c) {
    return c == U'\'' || (c >= U'\u2018' && c <= U'\u201B');
}

std::vector<std::string_view> report_lines(std::string_view report) {
    std::vector<std::string_view> lines;
    while (!report.empty()) {
        std::size_t end = report.find('\n');
        std::string_view line = report.substr(0, end);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        if (end == std::string_view::npos) {
            break;
        }
        report.remove_prefix(end + 1);
    }
    return lines;
}

// Reads both pipes to their end side by side, so that neither can fill up and stall the child.
Result<std::string, os::Error> drain(os::Process& child) {
    os::Pipe& out = child.output();
    std::string report;
    std::array<std::uint8_t, 4096> buffer;
    while (true) {
        auto n = out.read(buffer);
        if (!n) {
            return fail(n.error());
        }
        if (*n == 0) {
            return report;
        }
        report.append(reinterpret_cast<const char*>(buffer.data()), *n);
    }
}

}  // namespace

std::string powershell_quote(std::string_view text) {
    std::string quoted = "'";
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t start = at;
        char32_t c = unicode::next_code_point(text, at);
        std::string_view piece = text.substr(start, at - start);
        quoted += piece;
        if (is_powershell_quote(c)) {
            quoted += piece;
        }
    }
    quoted += "'";
    return quoted;
}

std::string authenticode_command(const std::filesystem::path& file) {
    return fmt::format(
        "$ErrorActionPreference = 'Stop'; $sig = Get-AuthenticodeSignature -LiteralPath {}; "
        "[string]$sig.Status; "
        "if ($sig.SignerCertificate) {{ $sig.SignerCertificate.SubjectName.Decode('UseNewLines, "
        "DoNotUseQuotes') }}",
        powershell_quote(os::path_to_utf8(file)));
}

Result<void, std::string> judge_authenticode_report(const std::filesystem::path& file, std::int64_t exit_code,
                                                    std::string_view report, std::string_view publisher) {
    std::string text = unicode::to_valid_utf8(report);
    std::vector<std::string_view> lines = report_lines(text);
    std::string status = lines.empty() ? "no report" : std::string(release::trim_white_space(lines.front()));
    std::string expected = "CN=" + std::string(publisher);
    bool signed_by_publisher = false;
    for (std::size_t i = 1; i < lines.size() && !publisher.empty(); ++i) {
        signed_by_publisher = signed_by_publisher || release::trim_white_space(lines[i]) == expected;
    }
    if (exit_code == 0 && !lines.empty() && status == "Valid" && signed_by_publisher) {
        return {};
    }
    return fail(fmt::format("Authenticode verification failed for {} (exit {}): {}", os::path_to_utf8(file),
                            exit_code, status));
}

Result<os::ProcessOptions, os::Error> powershell_command(const os::EnvSnapshot& env,
                                                         std::vector<std::string> arguments) {
    auto system = os::system_folder();
    if (!system) {
        return fail(system.error());
    }
    os::ProcessOptions options;
    options.program = *system / "WindowsPowerShell" / "v1.0" / "powershell.exe";
    options.arguments = std::move(arguments);
    std::vector<std::pair<std::string, std::string>> environment;
    for (const auto& [name, value] : env) {
        if (name != environment_left_out) {
            environment.emplace_back(name, value);
        }
    }
    options.environment = std::move(environment);
    options.no_window = true;
    return options;
}

Result<void, std::string> PowerShellSignatureCheck::verify(const std::filesystem::path& file) const {
    auto options = powershell_command(env_, {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass",
                                             "-Command", authenticode_command(file)});
    if (!options) {
        return fail("Authenticode verification could not run: " + options.error().message);
    }
    options->output = os::StandardStream::pipe;
    // Standard error is not judged; the null device takes it, so it cannot fill up either.
    options->error = os::StandardStream::null_device;
    auto child = os::Process::start(*options);
    if (!child) {
        return fail("Authenticode verification could not run: " + child.error().message);
    }
    auto report = drain(*child);
    if (!report) {
        return fail("Authenticode verification could not run: " + report.error().message);
    }
    auto exit = child->wait_for(std::chrono::hours(24 * 365));
    if (!exit || !*exit) {
        return fail("Authenticode verification could not run: " +
                    (exit ? std::string("the check did not end") : exit.error().message));
    }
    return judge_authenticode_report(file, static_cast<std::int32_t>(**exit), *report, publisher_);
}

}  // namespace zorvi::updater
