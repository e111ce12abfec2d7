/*
 * Runs one pipe client on behalf of the page. create() builds the client, hooks its events and
 * starts the connecting thread; the handlers registered on the router then work with whatever
 * client() returns at that moment. Events come back through forward(), which logs a summary and
 * broadcasts the full payload. mutex_ guards only service_, so callers copy the shared pointer out
 * and use the client without holding the lock. shutdown() empties service_, after which the
 * handlers answer with an error instead of reaching a client.
 */
#include "integrations/emis_pipes/service.h"

#include <cstdio>
#include <future>

#include "base/unicode.h"
#include "integrations/conventions.h"

namespace zorvi::emis_pipes {
namespace {

using integrations::json_truthy;

// Compared as prefixes of info lines. Since the copy stops at the first colon after the prefix, a
// line that ends in an event summary loses it in the shell log; wording added to such a line has
// to keep details behind that colon.
constexpr std::string_view milestones[] = {
    "Connected to named pipe",
    "Fetched server public key",
    "Pipe connection closed",
    "[EmisNamePipeService] Pipe connection lost",
    "Main: EmisNamePipeService initialized",
    "Emitting patientContextChanged",
    "Decrypted data did not contain",
    "Main: Received emisPatientContextChanged",
    "Main: Received emis-np-",
};

Json success() {
    return Json{{"success", true}};
}
Json failure(std::string_view error) {
    return Json{{"success", false}, {"error", error}};
}

// The first `count` UTF-16 units of the text, as JavaScript's slice cuts it.
std::string first_units(std::string_view text, std::size_t count) {
    // A code point above U+FFFF counts as two units and is dropped whole if only one unit is left:
    // with a count of 1, a single emoji gives an empty string.
    std::string out;
    std::size_t units = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        const char32_t c = unicode::next_code_point(text, at);
        units += c > 0xFFFF ? 2 : 1;
        if (units > count)
            break;
        unicode::append_utf8(out, c);
    }
    return out;
}

// The level decides first: warnings and errors are copied without a look at the milestones, while
// info lines need a known prefix. nullopt keeps the line out of the shell log.
std::optional<std::string> shell_log_text(LogLevel level, std::string_view line) {
    if (level != LogLevel::info)
        return first_units(line, 200);
    if (line.starts_with("RESPONSE CODE:"))
        return first_units(line, 40);
    for (std::string_view prefix : milestones) {
        if (line.starts_with(prefix)) {
            const std::string_view rest = line.substr(prefix.size());
            // The colon is searched for after the prefix because prefixes such as "Main: Received
            // emis-np-" hold one themselves. "Main: Received emis-np-initialize-service request"
            // has no later colon, so find() gives npos and the line is kept whole.
            return std::string(prefix) + std::string(rest.substr(0, rest.find(':')));
        }
    }
    return std::nullopt;
}

std::string_view level_label(LogLevel level) {
    switch (level) {
        case LogLevel::info:
            return "log";
        case LogLevel::warning:
            return "warn";
        case LogLevel::error:
            break;
    }
    return "error";
}

// One event has three names, one for each layer: this one and router_name() appear in log lines,
// page_event() is the broadcast channel. Each treats any kind other than patient_context_changed
// as a plain message.
std::string_view service_name(PipeEvent::Kind kind) {
    return kind == PipeEvent::Kind::patient_context_changed ? "patientContextChanged" : "namePipeMessage";
}
// The patient name has to keep matching the milestone "Main: Received emisPatientContextChanged",
// or the line no longer reaches the shell log. "namePipeMessage" matches no milestone and goes to
// standard error only.
std::string_view router_name(PipeEvent::Kind kind) {
    return kind == PipeEvent::Kind::patient_context_changed ? "emisPatientContextChanged" : "namePipeMessage";
}
std::string_view page_event(PipeEvent::Kind kind) {
    return kind == PipeEvent::Kind::patient_context_changed ? "emis-np-patient-context-updated"
                                                            : "emis-np-message";
}

}  // namespace

Logger pipe_log_sink(std::shared_ptr<integrations::DesktopHost> host, ErrorStream error_stream) {
    // The lambda shares ownership of the host, so a copy of the logger held by a background job
    // keeps the host alive.
    return [host = std::move(host), error_stream = std::move(error_stream)](LogLevel level,
                                                                            std::string_view line) {
        // Built as one string so that the label, the line and its newline go out in a single call.
        const std::string text = "[" + std::string(level_label(level)) + "] " + std::string(line) + "\n";
        if (error_stream)
            error_stream(text);
        else
            std::fwrite(text.data(), 1, text.size(), stderr);
        // A null host is allowed and just means no shell log copy.
        if (auto copied = shell_log_text(level, line); copied && host)
            host->log("[emis-pipes] " + *copied);
    };
}

// Tells only whether patientId and rawDecryptedData are truthy, not what they hold, so these
// values stay out of the log. The source is written out in full.
std::string event_summary(const Json& payload) {
    std::string source = "undefined";
    // A payload that is not an object counts as one without members: [] gives an undefined source
    // and false twice.
    const Json* given = payload.is_object() ? json::find(payload, "source") : nullptr;
    if (given && given->is_string()) {
        source = "'";
        for (char c : given->get_ref<const std::string&>()) {
            if (c == '\'')
                source += '\\';
            source += c;
        }
        source += "'";
    } else if (given) {
        source = json::write(*given);
    }
    auto has = [&](std::string_view key) {
        return payload.is_object() && json_truthy(json::find(payload, key)) ? "true" : "false";
    };
    return "{ source: " + source + ", hasPatientId: " + has("patientId") +
           ", hasRawDecryptedData: " + has("rawDecryptedData") + " }";
}

// logger_ is built from config_, so config_ has to stay declared before logger_ in the class:
// members are initialised in declaration order.
EmisPipesModule::EmisPipesModule(PipeModuleConfig config)
    : config_(std::move(config)), logger_(pipe_log_sink(config_.host, config_.error_stream)) {}

// Covers a module dropped without shutdown(): no Unsubscribe is sent, but the loop is told to stop
// before the jthread inside service_ joins it, which happens after this body. Once shutdown() has
// run, service_ is null and nothing is left to do here.
EmisPipesModule::~EmisPipesModule() {
    std::lock_guard lock(mutex_);
    if (service_) {
        service_->connection_task.request_stop();
        service_->client->shutdown();
    }
}

std::shared_ptr<EmisPipesModule> EmisPipesModule::create(PipeModuleConfig config) {
    // std::make_shared cannot reach the private constructor, hence the plain new.
    std::shared_ptr<EmisPipesModule> module(new EmisPipesModule(std::move(config)));
    // An unsupported module is still returned, with service_ left empty, so its handlers can be
    // registered and answer with a failure.
    if (!module->config_.supported) {
        module->log(LogLevel::info,
                    {"Main: Skipping EmisNamePipeService; named pipes are only supported on Windows."});
        return module;
    }
    if (!module->config_.transport)
        module->config_.transport = system_pipe_transport();
    if (module->config_.settings.pipe_name.empty())
        module->config_.settings.pipe_name = default_pipe_name;

    module->log(LogLevel::info, {"[EmisNamePipeService] Initializing..."});
    auto service = std::make_unique<Service>();
    service->client =
        TransactionImClient::create(module->config_.settings, module->config_.transport, module->logger_);
    // The module owns the client and the client keeps the listener, so a shared pointer here would
    // close a cycle and keep both alive. Through the weak one, an event that comes after the
    // module is gone is dropped.
    std::weak_ptr<EmisPipesModule> weak = module;
    service->listener_id = service->client->add_listener([weak](const PipeEvent& event) {
        if (auto owner = weak.lock())
            owner->forward(event);
    });
    // Started after the listener is added, so that no early event is missed. The jthread joins
    // when it is destroyed, so reconnect_loop() has to return once a stop is requested.
    service->connection_task =
        std::jthread([client = service->client](std::stop_token stop) { client->reconnect_loop(stop); });
    module->log(
        LogLevel::info,
        {"[EmisNamePipeService] Subscribed to \"patientContextChanged\" events from TransactionIMClient."});
    module->log(LogLevel::info, {"Main: EmisNamePipeService initialized."});
    std::lock_guard lock(module->mutex_);
    module->service_ = std::move(service);
    return module;
}

void EmisPipesModule::log(LogLevel level, std::initializer_list<std::string_view> parts) const {
    log_parts(logger_, level, parts);
}

// The returned copy keeps the client alive for the caller even if shutdown() takes service_ away
// meanwhile. It is null on an unsupported module and after shutdown().
std::shared_ptr<TransactionImClient> EmisPipesModule::client() const {
    std::lock_guard lock(mutex_);
    return service_ ? service_->client : nullptr;
}

void EmisPipesModule::forward(const PipeEvent& event) {
    const std::string summary = event_summary(event.payload);
    log(LogLevel::info,
        {"[EmisNamePipeService] Received \"" + std::string(service_name(event.kind)) + "\" from client:",
         summary});
    log(LogLevel::info,
        {"Main: Received " + std::string(router_name(event.kind)) + " event from EmisNamePipeService:",
         summary});
    if (config_.host)
        config_.host->broadcast(page_event(event.kind), integrations::Args{event.payload});
}

// Success means that the service exists, not that it is connected: the connecting runs in the
// background and its outcome is not part of the answer.
Json EmisPipesModule::initialize_pipe_service() {
    log(LogLevel::info, {"Main: Received emis-np-initialize-service request"});
    if (!config_.supported)
        return failure("EmisNamePipeService is only supported on Windows.");
    auto current = client();
    if (!current)
        return failure("EmisNamePipeService not initialized.");
    if (!current->is_subscribed()) {
        // The job holds its own client and logger and does not touch the module.
        background_.post([current, logger = logger_](std::stop_token stop) {
            if (current->ensure_connected(stop))
                log_parts(logger, LogLevel::info, {"Main: EmisNamePipeService initialized and connected."});
        });
    }
    return success();
}

// Unlike the initialize request, this answers only after the client has returned its result.
Json EmisPipesModule::trigger_patient_swap(const integrations::Args& args, std::stop_token stop) {
    log(LogLevel::info, {"Main: Received emis-np-trigger-patient-swap request"});
    if (!config_.supported)
        return failure("EmisNamePipeService is only supported on Windows.");
    const auto current = client();
    if (!current) {
        log(LogLevel::error, {"Main: EmisNamePipeService not initialized. Cannot trigger patient swap."});
        return failure("EmisNamePipeService not initialized.");
    }
    std::string message;
    {
        log(LogLevel::info, {"[EmisNamePipeService] Requesting patient swap."});
        // The page passes its arguments as one list; the patient is its first element.
        const Json* list = args.empty() ? nullptr : &args[0];
        // With "123" as the patient, a first argument of ["123"] gives "123", an empty list gives
        // null, and a bare "123" is taken as the patient itself. No arguments at all also give
        // null.
        const Json* patient = list && list->is_array() ? (list->empty() ? nullptr : &(*list)[0]) : list;
        auto swapped = current->request_patient_swap(patient, std::move(stop));
        if (swapped) {
            log(LogLevel::info, {"[EmisNamePipeService] Patient swap request sent."});
            log(LogLevel::info, {"Main: Patient swap request processed."});
            return success();
        }
        // The client's error text goes into the answer for the page; the log lines written here
        // leave it out.
        log(LogLevel::error, {"[EmisNamePipeService] Error during patient swap request."});
        message = swapped.error().message;
    }
    log(LogLevel::error, {"Main: Error triggering patient swap."});
    return failure(message.empty() ? "Unknown error during patient swap." : message);
}

void EmisPipesModule::shutdown(std::stop_token stop) {
    std::unique_ptr<Service> service;
    {
        std::lock_guard lock(mutex_);
        // Moving service_ out under the lock makes new requests see no client and a second call
        // return at once, while the slow part below runs unlocked. The local owner joins the
        // connection thread when it goes out of scope.
        service = std::move(service_);
    }
    if (!service)
        return;
    log(LogLevel::info, {"Main: Shutting down EmisNamePipeService."});
    if (service->client->is_subscribed()) {
        // Shared with the job because this function may give up waiting first; the job can then
        // still set its value.
        auto done = std::make_shared<std::promise<Result<Json, PipeError>>>();
        auto answer = done->get_future();
        background_.post([client = service->client, done](std::stop_token job_stop) {
            done->set_value(client->send_unsubscribe(job_stop));
        });
        // An answer that does not come in time is failed by the disconnect below.
        const auto limit = std::chrono::steady_clock::now() + config_.unsubscribe_limit;
        // Waits in steps of 20 ms so that a stop request ends the wait early; the default limit of
        // 1000 ms allows about 50 steps.
        while (std::chrono::steady_clock::now() < limit && !stop.stop_requested()) {
            if (answer.wait_for(std::chrono::milliseconds(20)) == std::future_status::ready)
                break;
        }
        // The loop may also have ended on the limit or a stop, and get() would then block, so
        // readiness is asked once more without waiting.
        if (answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
            auto result = answer.get();
            if (result)
                log(LogLevel::info, {"Unsubscribed successfully."});
            else
                log(LogLevel::error, {"Error unsubscribing:", result.error().message});
        }
    }
    log(LogLevel::info, {"[EmisNamePipeService] Shutting down..."});
    // The stop comes first, so the loop already sees it when the client shuts down; removing the
    // listener before that keeps late events from the pages.
    service->connection_task.request_stop();
    service->client->remove_listener(service->listener_id);
    service->client->shutdown();
    log(LogLevel::info, {"[EmisNamePipeService] Shutdown complete."});
}

void register_emis_pipes(integrations::Router& router, std::shared_ptr<EmisPipesModule> module) {
    // Each lambda shares ownership, so the module lives as long as the router keeps its handlers.
    // A failure travels as an ordinary value with "success" false, not as a handler error.
    router.register_handler("emis-np-initialize-service", [module](integrations::Args, std::stop_token) {
        return integrations::HandlerResult::value(module->initialize_pipe_service());
    });
    router.register_handler(
        "emis-np-trigger-patient-swap", [module](integrations::Args args, std::stop_token stop) {
            return integrations::HandlerResult::value(module->trigger_patient_swap(args, std::move(stop)));
        });
    router.add_shutdown_hook([module](std::stop_token stop) { module->shutdown(std::move(stop)); });
}

}  // namespace zorvi::emis_pipes
