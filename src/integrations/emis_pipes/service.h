// The TransactionIM pipe as the page sees it: the module that owns the one client and its connection
// task, the page channels "emis-np-initialize-service" and "emis-np-trigger-patient-swap", the events
// "emis-np-patient-context-updated" and "emis-np-message" broadcast to the main and toolbar pages, the
// Unsubscribe at exit, and the log sink that writes every line to standard error and copies the few that
// matter to the shell log.
//
// Threads: built once while the integrations are set up; its handlers may run on any thread at once.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "base/json.h"
#include "base/task_pool.h"
#include "integrations/desktop_host.h"
#include "integrations/emis_pipes/client.h"
#include "integrations/handler_result.h"
#include "integrations/router.h"

namespace zorvi::emis_pipes {

// Writes one line to standard error; replaced in tests.
using ErrorStream = std::function<void(std::string_view)>;

// The sink of every pipe log line: "[log] ", "[warn] " or "[error] " and the line to standard error;
// warnings and errors (cut to 200 characters), "RESPONSE CODE:" lines (cut to 40) and the milestones (up to
// their first colon) also to the shell log behind "[emis-pipes] ".
[[nodiscard]] Logger pipe_log_sink(std::shared_ptr<integrations::DesktopHost> host, ErrorStream error_stream);

// "{ source: 'x', hasPatientId: true, hasRawDecryptedData: false }".
[[nodiscard]] std::string event_summary(const Json& payload);

struct PipeModuleConfig {
    std::shared_ptr<integrations::DesktopHost> host;
    std::shared_ptr<PipeTransport> transport;
    ClientSettings settings;
    ErrorStream error_stream;
    // Named pipes are there on every build: the Linux build stands a Unix socket in for them.
    bool supported = true;
    // The limit of the Unsubscribe at exit.
    std::chrono::milliseconds unsubscribe_limit{1'000};
};

class EmisPipesModule {
  public:
    // Builds the client and starts its connection task at once.
    [[nodiscard]] static std::shared_ptr<EmisPipesModule> create(PipeModuleConfig config);
    ~EmisPipesModule();
    EmisPipesModule(const EmisPipesModule&) = delete;
    EmisPipesModule& operator=(const EmisPipesModule&) = delete;

    // {"success": true}, or {"success": false, "error": text}. Never fails.
    [[nodiscard]] Json initialize_pipe_service();
    [[nodiscard]] Json trigger_patient_swap(const integrations::Args& args, std::stop_token stop);
    // Unsubscribes (within its own limit) and stops the client; a second call does nothing.
    void shutdown(std::stop_token stop);

    [[nodiscard]] std::shared_ptr<TransactionImClient> client() const;

  private:
    struct Service {
        std::shared_ptr<TransactionImClient> client;
        std::jthread connection_task;
        std::uint64_t listener_id = 0;
    };

    explicit EmisPipesModule(PipeModuleConfig config);
    void log(LogLevel level, std::initializer_list<std::string_view> parts) const;
    void forward(const PipeEvent& event);

    PipeModuleConfig config_;
    Logger logger_;
    mutable std::mutex mutex_;
    std::unique_ptr<Service> service_;
    TaskPool background_;
};

// Registers the two channels and the shutdown hook on `router`.
void register_emis_pipes(integrations::Router& router, std::shared_ptr<EmisPipesModule> module);

}  // namespace zorvi::emis_pipes
