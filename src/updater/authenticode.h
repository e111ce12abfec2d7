// The proof that a downloaded program was signed by the maker: Windows PowerShell, in a hidden child,
// reports the file's Authenticode status and its signer's subject, and the file passes only when the
// status is Valid and the subject's common name is the publisher's. Linux has no PowerShell, so the check
// cannot run there and refuses every file.
//
// Blocking; any thread; nothing is shared between calls.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "os/environment.h"
#include "os/process.h"

namespace zorvi::updater {

// A text as a PowerShell single-quoted literal. PowerShell ends such a literal at the typographic single
// quotes U+2018 to U+201B as well as at ', so each of them is doubled too; nothing else is special inside.
[[nodiscard]] std::string powershell_quote(std::string_view text);

// The -Command text that prints the status and, when there is a signer, its subject names one per line.
[[nodiscard]] std::string authenticode_command(const std::filesystem::path& file);

// Passes when the exit code is 0, the first line is "Valid" and a later line is "CN=" + publisher.
// Fails with "Authenticode verification failed for {path} (exit {code}): {status or "no report"}".
[[nodiscard]] Result<void, std::string> judge_authenticode_report(const std::filesystem::path& file,
                                                                  std::int64_t exit_code,
                                                                  std::string_view report,
                                                                  std::string_view publisher);

// Windows PowerShell by its full path in the system folder, so that no program of that name elsewhere on
// the search path is started; no window; the environment without PSModulePath. Fails where the system
// folder is unknown (Linux).
[[nodiscard]] Result<os::ProcessOptions, os::Error> powershell_command(const os::EnvSnapshot& env,
                                                                       std::vector<std::string> arguments);

// An Authenticode check of one file.
class SignatureCheck {
  public:
    virtual ~SignatureCheck() = default;
    // Success, or the sentence saying why the file is refused.
    [[nodiscard]] virtual Result<void, std::string> verify(const std::filesystem::path& file) const = 0;
};

class PowerShellSignatureCheck final : public SignatureCheck {
  public:
    // An empty publisher refuses every file: no signer has an empty name.
    PowerShellSignatureCheck(os::EnvSnapshot env, std::string publisher)
        : env_(std::move(env)), publisher_(std::move(publisher)) {}
    [[nodiscard]] Result<void, std::string> verify(const std::filesystem::path& file) const override;

  private:
    os::EnvSnapshot env_;
    std::string publisher_;
};

}  // namespace zorvi::updater
