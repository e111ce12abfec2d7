#include "peers/emis_pipe_peer.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include "peers/pipe_server.h"

namespace zorvi::peers {
namespace {

std::string base64_encode(const std::string& bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    const int written =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(written));
    return out;
}

std::string base64_decode(std::string text) {
    std::erase_if(text, [](char c) { return c == '\n' || c == '\r' || c == ' '; });
    if (text.empty() || text.size() % 4 != 0)
        return {};
    std::string out(text.size() / 4 * 3, '\0');
    const int written =
        EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (written < 0)
        return {};
    std::size_t size = static_cast<std::size_t>(written);
    if (text.ends_with("=="))
        size -= 2;
    else if (text.ends_with("="))
        size -= 1;
    out.resize(size);
    return out;
}

// DES-EDE3 in ECB mode with PKCS#7 padding, as EMIS uses it.
std::optional<std::string> triple_des(const std::string& key, const std::string& input, bool encrypt) {
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    std::string out(input.size() + 16, '\0');
    int written = 0;
    int tail = 0;
    const bool ok =
        key.size() == 24 &&
        EVP_CipherInit_ex(context, EVP_des_ede3_ecb(), nullptr,
                          reinterpret_cast<const unsigned char*>(key.data()), nullptr,
                          encrypt ? 1 : 0) == 1 &&
        EVP_CipherUpdate(context, reinterpret_cast<unsigned char*>(out.data()), &written,
                         reinterpret_cast<const unsigned char*>(input.data()),
                         static_cast<int>(input.size())) == 1 &&
        EVP_CipherFinal_ex(context, reinterpret_cast<unsigned char*>(out.data()) + written, &tail) == 1;
    EVP_CIPHER_CTX_free(context);
    if (!ok)
        return std::nullopt;
    out.resize(static_cast<std::size_t>(written) + static_cast<std::size_t>(tail));
    return out;
}

std::string element_text(std::string_view text, std::string_view name) {
    const std::string open = "<" + std::string(name) + ">";
    const std::string close = "</" + std::string(name) + ">";
    const auto start = text.find(open);
    if (start == std::string_view::npos)
        return {};
    const auto end = text.find(close, start + open.size());
    if (end == std::string_view::npos)
        return {};
    return std::string(text.substr(start + open.size(), end - start - open.size()));
}

std::string attribute_value(std::string_view text, std::string_view name) {
    const std::string key = " " + std::string(name) + "=\"";
    const auto start = text.find(key);
    if (start == std::string_view::npos)
        return {};
    const auto end = text.find('"', start + key.size());
    return std::string(text.substr(start + key.size(), end - start - key.size()));
}

std::string unescape(std::string text) {
    const std::pair<std::string_view, std::string_view> entities[] = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#xD;", "\r"}, {"&amp;", "&"}};
    for (const auto& [from, to] : entities) {
        for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
    }
    return text;
}

// The end of the first whole request in `buffer`, or npos.
std::size_t request_end(std::string_view buffer) {
    const auto root = buffer.find("<TransactionIMBaseRequest");
    if (root == std::string_view::npos)
        return std::string_view::npos;
    const auto tag_end = buffer.find('>', root);
    if (tag_end == std::string_view::npos)
        return std::string_view::npos;
    if (buffer[tag_end - 1] == '/')
        return tag_end + 1;
    constexpr std::string_view close = "</TransactionIMBaseRequest>";
    const auto end = buffer.find(close, tag_end);
    return end == std::string_view::npos ? end : end + close.size();
}

std::string random_hex(std::size_t bytes) {
    std::string raw(bytes, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes));
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : raw) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string reply(std::string_view interaction_id, std::string_view type, std::string_view code,
                  std::string_view extra) {
    std::string text = R"(<?xml version="1.0" encoding="utf-16"?>)";
    text += "\n<TransactionIMBaseResponse xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">";
    text += "<InteractionId>" + std::string(interaction_id) + "</InteractionId>";
    text += "<MessageType>" + std::string(type) + "</MessageType>";
    text += "<EventCode>" + std::string(code) + "</EventCode>";
    text += extra;
    text += "</TransactionIMBaseResponse>";
    return text;
}

struct Client {
    std::shared_ptr<ServerPipeEnd> end;
    std::string session_key;
    std::string subscriber;
    std::vector<std::string> withheld;  // replies not sent yet
    std::mutex write_mutex;
};

}  // namespace

struct EmisPipePeer::State {
    std::string pipe_name;
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::unique_ptr<PipeServer> server;
    std::thread acceptor;
    std::vector<std::thread> readers;
    std::vector<std::shared_ptr<Client>> clients;
    EVP_PKEY* key = nullptr;
    std::string subscribe_code = "0";
    bool empty_subscriber = false;
    std::string swap_code = "0";
    std::map<std::string, bool> withheld;
    std::chrono::milliseconds delay{0};
    std::function<std::vector<std::size_t>(std::size_t)> splitter;
    bool push_after_swap = false;
    bool push_before_reply = false;
    std::vector<EmisPipeRequest> requests;
    int connections = 0;
    int subscriptions = 0;
    std::string patient;
    std::atomic<bool> closing{false};

    ~State() { EVP_PKEY_free(key); }

    void new_key() {
        EVP_PKEY_free(key);
        key = EVP_RSA_gen(2048);
    }

    std::string public_key_xml() {
        BIGNUM* n = nullptr;
        BIGNUM* e = nullptr;
        EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n);
        EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_E, &e);
        auto bytes = [](const BIGNUM* number) {
            std::string out(static_cast<std::size_t>(BN_num_bytes(number)), '\0');
            BN_bn2bin(number, reinterpret_cast<unsigned char*>(out.data()));
            return out;
        };
        std::string xml = "<PublicKey><Modulus>" + base64_encode(bytes(n)) + "</Modulus><Exponent>" +
                          base64_encode(bytes(e)) + "</Exponent></PublicKey>";
        BN_free(n);
        BN_free(e);
        return xml;
    }

    std::string unwrap(const std::string& wrapped) {
        EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(key, nullptr);
        std::string out(512, '\0');
        std::size_t size = out.size();
        const bool ok =
            EVP_PKEY_decrypt_init(context) == 1 &&
            EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PADDING) == 1 &&
            EVP_PKEY_decrypt(context, reinterpret_cast<unsigned char*>(out.data()), &size,
                             reinterpret_cast<const unsigned char*>(wrapped.data()), wrapped.size()) == 1;
        EVP_PKEY_CTX_free(context);
        out.resize(ok ? size : 0);
        return out;
    }

    bool send(Client& client, const std::string& bytes) {
        std::vector<std::size_t> pieces;
        {
            std::lock_guard lock(mutex);
            if (splitter)
                pieces = splitter(bytes.size());
        }
        std::lock_guard lock(client.write_mutex);
        std::size_t at = 0;
        for (std::size_t piece : pieces) {
            piece = std::min(piece, bytes.size() - at);
            if (piece == 0)
                continue;
            if (!client.end->write(std::string_view(bytes).substr(at, piece)))
                return false;
            at += piece;
        }
        return at == bytes.size() || client.end->write(std::string_view(bytes).substr(at));
    }

    std::string push_text(const Client& client, const std::string& nhs_number) {
        const std::string inner =
            "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-16\"?>\n<PatientContextNotification>"
            "<PatientIdentifiers><PatientIdentifier><PatientIdentifierToken>" +
            nhs_number +
            "</PatientIdentifierToken><PatientIdentificationType>NhsNumber"
            "</PatientIdentificationType></PatientIdentifier></PatientIdentifiers>"
            "</PatientContextNotification>";
        const auto encrypted = triple_des(client.session_key, inner, true);
        return reply(random_hex(16), "PatientContextChanged", "0",
                     "<EncryptedNotification>" + base64_encode(*encrypted) + "</EncryptedNotification>");
    }

    void handle(const std::shared_ptr<Client>& client, const std::string& request) {
        EmisPipeRequest seen;
        seen.type = attribute_value(request, "MessageType");
        if (seen.type.empty())
            seen.type = element_text(request, "MessageType");
        seen.interaction_id = attribute_value(request, "InteractionId");
        if (seen.interaction_id.empty())
            seen.interaction_id = element_text(request, "InteractionId");

        std::string answer;
        std::optional<std::string> push_patient;
        std::unique_lock lock(mutex);
        if (seen.type == "GetPublicKey") {
            answer = reply(seen.interaction_id, seen.type, "0", public_key_xml());
        } else if (seen.type == "Subscribe") {
            const std::string session = unwrap(base64_decode(element_text(request, "EncryptedSymmetricKey")));
            seen.inner_document =
                triple_des(session, base64_decode(element_text(request, "EncryptedData")), false)
                    .value_or("");
            if (subscribe_code == "0" && session.size() == 24) {
                client->session_key = session;
                client->subscriber = "subscriber-" + std::to_string(++subscriptions);
                answer = reply(seen.interaction_id, seen.type, "0",
                               empty_subscriber ? std::string("<SubscriberIdentifier/>")
                                                : "<SubscriberIdentifier>" + client->subscriber +
                                                      "</SubscriberIdentifier>");
            } else {
                answer = reply(seen.interaction_id, seen.type, subscribe_code,
                               "<EventDescription>Subscription refused</EventDescription>");
            }
        } else {
            const auto inner =
                triple_des(client->session_key, base64_decode(element_text(request, "EncryptedData")), false);
            seen.inner_document = inner.value_or("");
            const bool known = inner && element_text(request, "SubscriberIdentifier") == client->subscriber &&
                               !client->subscriber.empty();
            std::string code = known ? "0" : "-2";
            if (known && seen.type == "SwapPatient") {
                code = swap_code;
                if (code == "0") {
                    patient = unescape(element_text(seen.inner_document, "PatientIdentifierToken"));
                    if (push_after_swap)
                        push_patient = patient;
                }
            }
            if (known && seen.type == "Unsubscribe")
                client->subscriber.clear();
            answer = reply(seen.interaction_id, seen.type, code,
                           code == "0" ? "" : "<EventDescription>Request refused</EventDescription>");
        }
        requests.push_back(seen);
        const bool withhold = withheld[seen.type];
        if (withhold)
            client->withheld.push_back(answer);
        const auto wait = delay;
        const bool push_first = push_before_reply;
        changed.notify_all();
        lock.unlock();
        if (withhold)
            return;
        if (wait.count() > 0)
            std::this_thread::sleep_for(wait);
        if (push_patient && push_first)
            send(*client, push_text(*client, *push_patient));
        send(*client, answer);
        if (push_patient && !push_first)
            send(*client, push_text(*client, *push_patient));
    }

    void serve(std::shared_ptr<Client> client) {
        std::string buffer;
        while (true) {
            const std::string got = client->end->read_some();
            if (got.empty())
                break;
            buffer += got;
            for (auto end = request_end(buffer); end != std::string::npos; end = request_end(buffer)) {
                const std::string request = buffer.substr(0, end);
                buffer.erase(0, end);
                handle(client, request);
            }
        }
        // A client that has gone is forgotten, so that its end closes once this thread lets go of it.
        std::lock_guard lock(mutex);
        client->subscriber.clear();
        std::erase(clients, client);
        changed.notify_all();
    }

    void accept_loop() {
        while (!closing) {
            std::unique_ptr<ServerPipeEnd> end = server->accept();
            if (!end)
                return;
            auto client = std::make_shared<Client>();
            client->end = std::move(end);
            std::lock_guard lock(mutex);
            if (closing)
                return;
            ++connections;
            clients.push_back(client);
            readers.emplace_back(&State::serve, this, client);
            changed.notify_all();
        }
    }
};

EmisPipePeer::EmisPipePeer(std::string pipe_name) : state_(std::make_shared<State>()) {
    state_->pipe_name = std::move(pipe_name);
    state_->new_key();
    state_->server = listen_on_pipe(state_->pipe_name);
    state_->acceptor = std::thread(&State::accept_loop, state_.get());
}

EmisPipePeer::~EmisPipePeer() {
    state_->closing = true;
    state_->server->close();
    {
        std::lock_guard lock(state_->mutex);
        for (auto& client : state_->clients)
            client->end->close();
    }
    state_->acceptor.join();
    for (auto& reader : state_->readers)
        reader.join();
}

void EmisPipePeer::set_subscribe_code(std::string code) {
    std::lock_guard lock(state_->mutex);
    state_->subscribe_code = std::move(code);
}
void EmisPipePeer::set_empty_subscriber(bool empty) {
    std::lock_guard lock(state_->mutex);
    state_->empty_subscriber = empty;
}
void EmisPipePeer::set_swap_code(std::string code) {
    std::lock_guard lock(state_->mutex);
    state_->swap_code = std::move(code);
}
void EmisPipePeer::withhold_replies(std::string type, bool on) {
    std::lock_guard lock(state_->mutex);
    state_->withheld[std::move(type)] = on;
}
void EmisPipePeer::deliver_withheld() {
    std::vector<std::pair<std::shared_ptr<Client>, std::vector<std::string>>> late;
    {
        std::lock_guard lock(state_->mutex);
        for (auto& client : state_->clients)
            late.emplace_back(client, std::exchange(client->withheld, {}));
    }
    for (auto& [client, replies] : late) {
        for (const auto& reply : replies)
            state_->send(*client, reply);
    }
}
void EmisPipePeer::set_reply_delay(std::chrono::milliseconds delay) {
    std::lock_guard lock(state_->mutex);
    state_->delay = delay;
}
void EmisPipePeer::set_write_splitter(std::function<std::vector<std::size_t>(std::size_t)> splitter) {
    std::lock_guard lock(state_->mutex);
    state_->splitter = std::move(splitter);
}
void EmisPipePeer::set_push_after_swap(bool on) {
    std::lock_guard lock(state_->mutex);
    state_->push_after_swap = on;
}
void EmisPipePeer::set_push_before_reply(bool on) {
    std::lock_guard lock(state_->mutex);
    state_->push_before_reply = on;
}

bool EmisPipePeer::push_patient(const std::string& nhs_number) {
    std::shared_ptr<Client> target;
    {
        std::lock_guard lock(state_->mutex);
        for (auto& client : state_->clients) {
            if (!client->subscriber.empty())
                target = client;
        }
        if (!target)
            return false;
        state_->patient = nhs_number;
    }
    return state_->send(*target, state_->push_text(*target, nhs_number));
}

bool EmisPipePeer::write_raw(const std::string& bytes) {
    std::shared_ptr<Client> target;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->clients.empty())
            return false;
        target = state_->clients.back();
    }
    return state_->send(*target, bytes);
}

void EmisPipePeer::restart() {
    std::lock_guard lock(state_->mutex);
    for (auto& client : state_->clients) {
        client->subscriber.clear();
        client->end->close();
    }
    state_->new_key();
}

std::string EmisPipePeer::pipe_name() const {
    return state_->pipe_name;
}

std::vector<EmisPipeRequest> EmisPipePeer::requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->requests;
}

void EmisPipePeer::forget_requests() {
    std::lock_guard lock(state_->mutex);
    std::vector<EmisPipeRequest>().swap(state_->requests);
}

std::size_t EmisPipePeer::count(const std::string& type) const {
    std::lock_guard lock(state_->mutex);
    return static_cast<std::size_t>(
        std::count_if(state_->requests.begin(), state_->requests.end(),
                      [&](const EmisPipeRequest& request) { return request.type == type; }));
}

int EmisPipePeer::connections() const {
    std::lock_guard lock(state_->mutex);
    return state_->connections;
}

bool EmisPipePeer::subscribed() const {
    std::lock_guard lock(state_->mutex);
    return std::any_of(state_->clients.begin(), state_->clients.end(),
                       [](const auto& client) { return !client->subscriber.empty(); });
}

std::string EmisPipePeer::current_patient() const {
    std::lock_guard lock(state_->mutex);
    return state_->patient;
}

bool EmisPipePeer::wait_for(const std::function<bool()>& condition, std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::string test_pipe_name(std::string_view purpose) {
    return R"(\\.\pipe\zorvi-test-)" + std::string(purpose) + "-" + random_hex(6);
}

}  // namespace zorvi::peers
