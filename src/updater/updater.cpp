#include "updater/updater.h"

#include "os/known_folders.h"
#include "release/data_paths.h"

namespace zorvi::updater {

Updater::Updater(const UpdaterHost& host, const SignatureCheck& signature_check, const os::Clock& clock,
                 UpdaterSetup setup)
    : host_(host), signature_check_(signature_check), clock_(clock), setup_(std::move(setup)) {}

Json Updater::check_for_update(bool manual) {
    std::unique_lock lock(update_lock_, std::try_to_lock);
    if (!lock.owns_lock()) {
        return Json{{"status", "checking"}};
    }
    return run_stage_two_update(manual);
}

void Updater::channel_change_update() {
    std::lock_guard lock(update_lock_);
    (void)run_stage_two_update(false);
}

void Updater::updater_thread(std::stop_token stop) {
    stage_one_check();
    while (!stop.stop_requested()) {
        (void)check_for_update(false);
        clock_.sleep_for(check_interval);
    }
}

UpdatePolicy Updater::load_policy() const {
    return load_update_policy(host_.env(), host_.resources_folder(), host_.arguments());
}

std::uint64_t Updater::unix_now() const {
    auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(clock_.system_now().time_since_epoch()).count();
    return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

std::filesystem::path Updater::stage_two_root() const {
    return release::stage_two_root(host_.env());
}

std::filesystem::path Updater::state_file() const {
    return stage_two_root() / update_state_file_name;
}

std::filesystem::path Updater::temp_folder() const {
    if (!setup_.temp_folder.empty()) {
        return setup_.temp_folder;
    }
    return os::temp_folder().value_or(std::filesystem::path("."));
}

}  // namespace zorvi::updater
