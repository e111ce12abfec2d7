/*
 * Receives messages and uploads from pages, checks the sender and routes each request to the
 * toolbar, the shell or the integrations. Invokes, sends and uploads run on the thread pool, while
 * close verdicts and errors found early are dealt with on the calling thread. Message replies go
 * back as a script evaluated in the page, upload replies through the responder that came with the
 * request.
 */
#include "shell/bridge_commands.h"

#include "shell/bridge_access.h"
#include "shell/bridge_protocol.h"
#include "shell/page_delivery.h"
#include "shell/shell_channels.h"
#include "shell/toolbar/toolbar_channel.h"
#include "shell/toolbar/toolbars.h"

namespace zorvi::shell {
namespace {

using integrations::HandlerResult;

// Both entry points call this before they look at the content of the request.
bool sender_allowed(const ShellApp& app, const window_shell::MessageSender& sender) {
    if (!sender.proven || sender.main_frame == false)
        return false;
    return bridge_allows(sender.label, sender.committed_url, allowed_origins(app.state.origins));
}

// The document and id from the call go back with the result, so that the script can settle the
// call that asked.
void answer(ShellApp& app, const std::string& label, const PageCall& call, bool ok, const Json& value) {
    evaluate_in_bridge_page(app, label, settle_script(call.document, call.id, ok, value));
}

void answer(ShellApp& app, const std::string& label, const PageCall& call,
            const Result<Json, std::string>& reply) {
    if (reply) {
        answer(app, label, call, true, *reply);
    } else {
        answer(app, label, call, false, Json(reply.error()));
    }
}

// The order sets the precedence: the toolbar channel first, then the shell's own channels, and the
// integrations for whatever the shell doesn't claim. Arguments are moved only in the last step,
// because shell_invoke may decline and leave them to it.
HandlerResult route_invoke(ShellApp& app, const std::string& label, InvokeArguments arguments,
                           std::stop_token stop) {
    if (arguments.channel == "toolbar")
        return toolbar_invoke(app, label, first_arg(arguments.args), arguments.at);
    if (auto own = shell_invoke(app, label, arguments.channel, first_arg(arguments.args)))
        return std::move(*own);
    // This local pointer keeps the integrations alive for the whole call.
    const auto integrations = app.state.integrations();
    if (!integrations)
        return HandlerResult::error(integrations::no_handler_text(arguments.channel));
    return integrations->invoke(arguments.channel, std::move(arguments.args), std::move(stop));
}

void bridge_invoke(ShellApp& app, std::string label, PageCall call) {
    // The task may run after the caller has returned, so it owns its label and call. `app` is
    // captured by reference and must outlive every task in the pool.
    app.pool.post([&app, label = std::move(label), call = std::move(call)](std::stop_token stop) {
        auto arguments = read_invoke_arguments(call.payload);
        if (!arguments)
            return answer(app, label, call, false, Json(arguments.error()));
        answer(app, label, call,
               invoke_reply(route_invoke(app, label, std::move(*arguments), std::move(stop))));
    });
}

void bridge_send(ShellApp& app, std::string label, PageCall call) {
    app.pool.post([&app, label = std::move(label), call = std::move(call)](std::stop_token) {
        auto arguments = read_send_arguments(call.payload);
        if (!arguments)
            return answer(app, label, call, false, Json(arguments.error()));
        // A channel the shell doesn't take goes to the integrations' listeners. Before setup has
        // made the integrations, such a message is dropped, and the page still gets a success,
        // which therefore doesn't prove that anyone listened.
        if (!shell_send(app, arguments->channel, first_arg(arguments->args))) {
            if (const auto integrations = app.state.integrations()) {
                integrations->router().notify_listeners(arguments->channel, arguments->args);
            }
        }
        answer(app, label, call, true, nullptr);
    });
}

window_shell::UploadReply upload_reply(int status, const Json& value) {
    return {status, "application/json", json::write(value)};
}

}  // namespace

void on_page_message(ShellApp& app, const window_shell::ScriptMessage& message) {
    // A sender that isn't allowed gets no reply at all. Text that yields no call is dropped as
    // well, since there is no id to answer to.
    if (!sender_allowed(app, message.sender))
        return;
    auto call = read_page_call(message.text);
    if (!call)
        return;
    const std::string& label = message.sender.label;
    // Here the call could be identified but not fully read, so the page can still be told why.
    if (call->unreadable)
        return answer(app, label, *call, false, Json(*call->unreadable));
    if (call->command == "bridge_invoke")
        return bridge_invoke(app, label, std::move(*call));
    if (call->command == "bridge_send")
        return bridge_send(app, label, std::move(*call));
    if (call->command == "bridge_close_verdict") {
        const auto vetoed = read_close_verdict(call->payload);
        if (!vetoed)
            return answer(app, label, *call, false, Json(vetoed.error()));
        // Runs directly instead of through the pool, so a verdict that the quit flow waits for,
        // with a time limit, isn't held up behind other tasks.
        bridge_close_verdict(app, label, *vetoed);
        return answer(app, label, *call, true, nullptr);
    }
    // File content comes in through on_page_upload, so this command gets an error that says so.
    if (call->command == "bridge_stage_file") {
        return answer(app, label, *call, false, Json("Expected the file as raw bytes."));
    }
    answer(app, label, *call, false, Json("Command " + call->command + " not found"));
}

// Each path calls `respond` exactly once: 403 for a refused sender, 400 for a missing name,
// missing integrations or failed staging, and 200 with the staged result.
void on_page_upload(ShellApp& app, window_shell::UploadRequest request,
                    window_shell::UploadResponder respond) {
    if (!sender_allowed(app, request.sender))
        return respond({403, "application/json", "\"Forbidden\""});
    // `mutable` lets the task move the request body on to stage_file instead of copying it.
    app.pool.post(
        [&app, request = std::move(request), respond = std::move(respond)](std::stop_token stop) mutable {
            const auto file_name = decoded_header(request.headers, "x-zorvi-file-name");
            if (!file_name)
                return respond(upload_reply(400, "Missing file name"));
            // Unlike the file name, the directory is optional; without the header it is passed on
            // as an empty string.
            std::string directory = decoded_header(request.headers, "x-zorvi-directory").value_or("");
            const auto integrations = app.state.integrations();
            if (!integrations)
                return respond(upload_reply(400, integrations::no_handler_text("localFs")));
            auto staged = integrations->stage_file(std::move(request.body), *file_name, std::move(directory),
                                                   std::move(stop));
            respond(staged ? upload_reply(200, *staged) : upload_reply(400, Json(staged.error())));
        });
}

// The main window's verdict goes to the channel currently set and is dropped if there is none.
// Toolbar windows have their own handler, and other labels are ignored.
void bridge_close_verdict(ShellApp& app, const std::string& label, bool vetoed) {
    if (label == "main") {
        if (const auto channel = app.state.close_verdict())
            channel->send(vetoed);
    }
    if (label.starts_with("toolbar-"))
        on_toolbar_close_verdict(app, label, vetoed);
}

}  // namespace zorvi::shell
