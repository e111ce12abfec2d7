#include "window_shell/page_host.h"

#include <array>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "base/digest.h"

namespace zorvi::window_shell {

namespace {

std::string json_text(std::string_view text) {
    return nlohmann::json(std::string(text)).dump();
}

// Everything the wrapper takes from the page's environment is read here, before page scripts run: the
// engine's message entry point, fetch, and the few built-ins the host functions call.
constexpr std::string_view wrapper_head = R"JS((function (secret, label, target, uploadUrl, stampOrigin) {
"use strict";
try { if (window.top !== window) { return; } } catch (e) { return; }
// A page-opened window is never the window this script was given to.
try { if (window.opener) { return; } } catch (e) { return; }
var stamp = stampOrigin ? String(location.origin) + "\n" : "";
var endpoint = target();
if (!endpoint || typeof endpoint.postMessage !== "function") { return; }
var postRaw = endpoint.postMessage.bind(endpoint);
var fetchRaw = typeof window.fetch === "function" ? window.fetch.bind(window) : null;
var toText = String;
var isView = ArrayBuffer.isView;
var ArrayBufferType = ArrayBuffer;
var Uint8ArrayType = Uint8Array;
var PromiseType = Promise;
var keysOf = Object.keys;
var stringify = JSON.stringify;
var fromCharCode = String.fromCharCode;
var toBase64 = typeof window.btoa === "function" ? window.btoa.bind(window) : null;
var listen = typeof endpoint.addEventListener === "function" ? endpoint.addEventListener.bind(endpoint) : null;
// Without an upload URL the bytes go over the message channel: the secret, ";upload;", a JSON line with the
// upload's id, this document's token and the headers, then the body in base64. The native side answers
// with a message naming the id and the token, and posts it to whatever document the view shows by then:
// ids start at 1 in every document, so only the token keeps an answer for a document that has gone from
// settling an upload of the one that replaced it.
var uploads = {};
var nextUpload = 1;
var documentToken = "";
if (!uploadUrl && listen) {
  var tokenBytes = new Uint8ArrayType(16);
  crypto.getRandomValues(tokenBytes);
  for (var t = 0; t < tokenBytes.length; t++) { documentToken += (tokenBytes[t] + 256).toString(16).slice(1); }
  listen("message", function (event) {
    var reply = event && event.data;
    if (!reply || typeof reply !== "object" || typeof reply.zorviUpload !== "number" ||
        reply.zorviDocument !== documentToken) { return; }
    var done = uploads[reply.zorviUpload];
    if (!done) { return; }
    delete uploads[reply.zorviUpload];
    done({ status: reply.status, text: reply.text });
  });
}
function uploadByMessage(body, sent) {
  if (!listen || !toBase64) { return PromiseType.reject(new Error("uploads are not available")); }
  var bytes = new Uint8ArrayType(body.buffer, body.byteOffset, body.byteLength);
  var binary = "";
  for (var i = 0; i < bytes.length; i += 32768) { binary += fromCharCode.apply(null, bytes.subarray(i, i + 32768)); }
  var id = nextUpload++;
  return new PromiseType(function (resolve) {
    uploads[id] = resolve;
    postRaw(secret + ";upload;" + stringify({ id: id, document: documentToken, headers: sent }) + "\n" + toBase64(binary));
  });
}
var host = Object.freeze({
  label: label,
  post: function (text) { postRaw(secret + ":" + stamp + toText(text)); },
  upload: function (bytes, headers) {
    var body = bytes instanceof ArrayBufferType ? new Uint8ArrayType(bytes) : bytes;
    if (!isView(body)) { return PromiseType.reject(new TypeError("upload takes bytes")); }
    var sent = {};
    if (headers) { keysOf(headers).forEach(function (k) { sent[k] = toText(headers[k]); }); }
    if (!uploadUrl) { return uploadByMessage(body, sent); }
    if (!fetchRaw) { return PromiseType.reject(new Error("uploads are not available")); }
    sent[")JS";

constexpr std::string_view wrapper_middle = R"JS("] = secret;
    return fetchRaw(uploadUrl, { method: "POST", body: body, headers: sent, cache: "no-store" })
      .then(function (r) { return r.text().then(function (t) { return { status: r.status, text: t }; }); });
  }
});
(function (host) {
)JS";

constexpr std::string_view wrapper_tail = R"JS(
}).call(window, host);
}))JS";

}  // namespace

std::string make_view_secret() {
    std::array<std::uint8_t, 32> bytes{};
    random_bytes(bytes);
    return hex_lower(bytes);
}

std::string wrap_injected_script(std::string_view script, std::string_view label, std::string_view secret,
                                 const PageHostEngine& engine) {
    if (script.empty()) {
        return {};
    }
    std::string out;
    out.reserve(script.size() + 2048);
    out += wrapper_head;
    out += secret_header;
    out += wrapper_middle;
    out += script;
    out += wrapper_tail;
    out += '(';
    out += json_text(secret);
    out += ',';
    out += json_text(label);
    out += ",function () { try { return ";
    out += engine.message_target;
    out += "; } catch (e) { return null; } },";
    out += json_text(engine.upload_url);
    out += engine.stamp_origin ? ",true" : ",false";
    out += ");\n";
    return out;
}

bool secret_matches(std::string_view presented, std::string_view secret) {
    if (presented.size() != secret.size() || secret.empty()) {
        return false;
    }
    unsigned difference = 0;
    for (std::size_t i = 0; i < secret.size(); ++i) {
        difference |= static_cast<unsigned char>(presented[i]) ^ static_cast<unsigned char>(secret[i]);
    }
    return difference == 0;
}

PageMessage read_page_message(std::string_view raw, std::string_view secret,
                              std::optional<std::string_view> committed_origin) {
    if (secret.empty() || raw.size() <= secret.size() || raw[secret.size()] != ':' ||
        !secret_matches(raw.substr(0, secret.size()), secret)) {
        return {false, raw};
    }
    std::string_view text = raw.substr(secret.size() + 1);
    if (!committed_origin) {
        return {true, text};
    }
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) {
        return {false, raw};
    }
    const bool same = text.substr(0, end) == *committed_origin;
    return {same, same ? text.substr(end + 1) : raw};
}

}  // namespace zorvi::window_shell
