// A release feed in a scratch folder for the updater's tests: a signing key of the test's own, signed
// manifests, stage-two archives, a recording host and a signature check that says what it is told.
#pragma once

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <zip.h>

#include <map>
#include <memory>
#include <mutex>

#include "base/base64.h"
#include "base/digest.h"
#include "os/file_system.h"
#include "os/scratch_folder_test.h"
#include "updater/updater.h"

namespace zorvi::updater::testing {

// An Ed25519 key pair made for one test.
class SigningKey {
  public:
    SigningKey() {
        EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
        EVP_PKEY_keygen_init(context);
        EVP_PKEY_keygen(context, &key_);
        EVP_PKEY_CTX_free(context);
    }
    ~SigningKey() { EVP_PKEY_free(key_); }
    SigningKey(const SigningKey&) = delete;
    SigningKey& operator=(const SigningKey&) = delete;

    [[nodiscard]] std::string public_pem() const {
        BIO* bio = BIO_new(BIO_s_mem());
        PEM_write_bio_PUBKEY(bio, key_);
        char* data = nullptr;
        long size = BIO_get_mem_data(bio, &data);
        std::string pem(data, static_cast<std::size_t>(size));
        BIO_free(bio);
        return pem;
    }

    [[nodiscard]] std::string sign_base64(std::string_view bytes) const {
        EVP_MD_CTX* context = EVP_MD_CTX_new();
        EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key_);
        std::vector<std::uint8_t> signature(64);
        std::size_t size = signature.size();
        EVP_DigestSign(context, signature.data(), &size, reinterpret_cast<const unsigned char*>(bytes.data()),
                       bytes.size());
        EVP_MD_CTX_free(context);
        return base64::encode(signature);
    }

  private:
    EVP_PKEY* key_ = nullptr;
};

inline std::string file_url(const std::filesystem::path& path) {
    return "file://" + path.generic_string();
}

// Writes a zip holding the named files.
inline void write_zip(const std::filesystem::path& target, const std::map<std::string, std::string>& files) {
    int error = 0;
    zip_t* archive = zip_open(target.string().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(archive, nullptr);
    for (const auto& [name, content] : files) {
        // `files` outlives the archive, so the entries read it in place.
        zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
        ASSERT_GE(zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8), 0);
    }
    ASSERT_EQ(zip_close(archive), 0);
}

inline std::string sha512_base64(const std::filesystem::path& file) {
    return base64::encode(digest_of(DigestKind::sha512, os::read_file(file).value()));
}

class RecordingHost final : public UpdaterHost {
  public:
    std::string version = "2.0.0";
    std::filesystem::path resources;
    os::EnvSnapshot environment;
    std::vector<std::string> args = {"Zorvi.exe"};
    bool release = true;

    [[nodiscard]] std::string shell_version() const override { return version; }
    [[nodiscard]] std::filesystem::path resources_folder() const override { return resources; }
    [[nodiscard]] const os::EnvSnapshot& env() const override { return environment; }
    [[nodiscard]] std::vector<std::string> arguments() const override { return args; }
    [[nodiscard]] bool release_mode() const override { return release; }
    void log(std::string_view message) const override {
        std::lock_guard lock(mutex_);
        lines_.emplace_back(message);
    }
    void dispatch_to_main(std::string_view channel, Json arguments) const override {
        std::lock_guard lock(mutex_);
        events_.emplace_back(std::string(channel), std::move(arguments));
    }
    void start_thread(std::function<void()> body) const override {
        std::lock_guard lock(mutex_);
        threads_.push_back(std::move(body));
    }

    [[nodiscard]] std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    [[nodiscard]] bool logged(std::string_view line) const {
        auto all = lines();
        return std::ranges::find(all, line) != all.end();
    }
    [[nodiscard]] std::vector<std::pair<std::string, Json>> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    [[nodiscard]] std::size_t threads_started() const {
        std::lock_guard lock(mutex_);
        return threads_.size();
    }
    void clear() {
        std::lock_guard lock(mutex_);
        lines_.clear();
        events_.clear();
    }

  private:
    mutable std::mutex mutex_;
    mutable std::vector<std::string> lines_;
    mutable std::vector<std::pair<std::string, Json>> events_;
    mutable std::vector<std::function<void()>> threads_;
};

class FixedSignatureCheck final : public SignatureCheck {
  public:
    bool valid = true;
    [[nodiscard]] Result<void, std::string> verify(const std::filesystem::path&) const override {
        if (valid) {
            return {};
        }
        return fail(std::string("unsigned"));
    }
};

}  // namespace zorvi::updater::testing
