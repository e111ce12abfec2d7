#include "shell/shell_updates.h"

#include <stop_token>
#include <thread>

#include "base/settings.h"
#include "os/clock.h"
#include "shell/page_delivery.h"
#include "shell/shell_log.h"
#include "updater/authenticode.h"
#include "updater/manifest_fetch.h"
#include "updater/update_policy.h"
#include "updater/updater.h"

namespace zorvi::shell {
namespace {

class ShellUpdateService final : public UpdateService {
  public:
    ShellUpdateService(ShellApp& app, std::vector<std::string> arguments)
        : host_(app, std::move(arguments)),
          signature_check_(app.state.env, std::string(settings::publisher_name)),
          updater_(host_, signature_check_, clock_) {}

    Json check_for_update(bool manual) override { return updater_.check_for_update(manual); }

    Json desktop_status() override { return updater_.desktop_status(); }

    Result<Json, std::string> set_update_channel(const Json& data) override {
        auto channel = updater::parse_channel_arg(data);
        if (!channel)
            return fail(channel.error());
        return updater_.set_update_channel(*channel);
    }

    void run_background() override { updater_.updater_thread(std::stop_token()); }

  private:
    ShellUpdaterHost host_;
    updater::PowerShellSignatureCheck signature_check_;
    os::SystemClock clock_;
    updater::Updater updater_;
};

}  // namespace

std::string ShellUpdaterHost::shell_version() const {
    return app_.state.shell_version;
}

std::filesystem::path ShellUpdaterHost::resources_folder() const {
    return app_.state.resources_folder;
}

const os::EnvSnapshot& ShellUpdaterHost::env() const {
    return app_.state.env;
}

std::vector<std::string> ShellUpdaterHost::arguments() const {
    return arguments_;
}

bool ShellUpdaterHost::release_mode() const {
    return integrations::is_release_mode(app_.state.origins.mode);
}

void ShellUpdaterHost::log(std::string_view message) const {
    shell_log(message);
}

void ShellUpdaterHost::dispatch_to_main(std::string_view channel, Json arguments) const {
    std::vector<Json> list;
    if (arguments.is_array()) {
        for (auto& argument : arguments)
            list.push_back(std::move(argument));
    }
    shell::dispatch_to_main(app_, channel, list);
}

void ShellUpdaterHost::start_thread(std::function<void()> body) const {
    std::thread(std::move(body)).detach();
}

std::shared_ptr<UpdateService> make_update_service(ShellApp& app, std::vector<std::string> arguments) {
    return std::make_shared<ShellUpdateService>(app, std::move(arguments));
}

std::string stage_two_feed_line(const AppState& state, const std::vector<std::string>& arguments) {
    const updater::UpdatePolicy policy =
        updater::load_update_policy(state.env, state.resources_folder, arguments);
    const std::string base =
        updater::stage_two_feed_base(policy.base_url, updater::built_in_stage_two_bases().primary);
    return "[updater] stage two feed: " + base + "/latest.yml";
}

void start_updater_thread(ShellApp& app) {
    if (!app.updates)
        return;
    std::thread([updates = app.updates] { updates->run_background(); }).detach();
}

}  // namespace zorvi::shell
