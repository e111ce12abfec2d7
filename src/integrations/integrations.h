// The integrations of one run: the router with every channel, listener and shutdown hook, the context the
// modules share, and the raw-file staging that the page bridge calls directly. Built once by the shell
// while it sets up, before any page exists; shared and read-only afterwards, from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "integrations/desktop_host.h"
#include "integrations/desktop_mode.h"
#include "integrations/router.h"

namespace zorvi::integrations {

struct IntegrationsConfig {
    // The shell's resources folder; the TWAIN workers are looked for in its folder "twain" alone.
    std::optional<std::filesystem::path> resources_dir;
    DesktopMode mode = DesktopMode::production;
    std::shared_ptr<DesktopHost> host;
};

// What every module may read: the configuration, kept for the run.
struct IntegrationContext {
    std::optional<std::filesystem::path> resources_dir;
    DesktopMode mode = DesktopMode::production;
    std::shared_ptr<DesktopHost> host;
};

// Stores raw bytes as a file in the staging folder; answers the reply object {code, message, data} or an
// error text. Blocking; any thread.
using FileStaging = std::function<Result<Json, std::string>(
    std::vector<std::uint8_t> bytes, std::string file_name, std::string directory, std::stop_token stop)>;

class Integrations {
  public:
    Integrations(std::shared_ptr<const IntegrationContext> context, Router router, FileStaging staging);

    [[nodiscard]] const Router& router() const { return router_; }
    [[nodiscard]] const IntegrationContext& context() const { return *context_; }

    // The router's dispatch.
    [[nodiscard]] HandlerResult invoke(std::string_view channel, Args args, std::stop_token stop) const;

    // Stages the bytes through the local-files module. Fails with the no-handler text for "localFs" when
    // that module is not part of this build.
    [[nodiscard]] Result<Json, std::string> stage_file(std::vector<std::uint8_t> bytes, std::string file_name,
                                                       std::string directory, std::stop_token stop) const;

    // The router's shutdown under `limit`; may be called more than once.
    void shutdown(std::chrono::milliseconds limit) const;

  private:
    std::shared_ptr<const IntegrationContext> context_;
    Router router_;
    FileStaging staging_;
};

// Registers every integration of this build, in its fixed order, and returns them ready for dispatch.
// Never fails; a second registration of one channel name ends the process.
[[nodiscard]] std::shared_ptr<const Integrations> setup_integrations(IntegrationsConfig config);

}  // namespace zorvi::integrations
