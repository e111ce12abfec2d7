// The feed's HTTP GET over WinHTTP, so that the system's proxy configuration and the user's Windows
// sign-in apply. Synchronous handles, opened and closed by each call.
#include <windows.h>
#include <winhttp.h>

#include <array>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/unicode.h"
#include "release/http_get.h"

namespace zorvi::release {
namespace {

// Applied separately to resolving, connecting, sending and receiving, so a whole download may last
// longer than this.
constexpr DWORD time_limit_ms = 60000;
constexpr DWORD read_buffer = 65536;
// Counts the first send too: a proxy that keeps answering 407 is given credentials after sends 1
// and 2, and the third 407 ends the call.
constexpr int most_proxy_sends = 3;

// Closes its handle on every way out of http_get. The request is declared after the connection and
// the session, so it is closed first. Each is built in place; a copy would close the same handle
// twice.
struct Handle {
    HINTERNET value = nullptr;
    ~Handle() {
        if (value != nullptr) {
            WinHttpCloseHandle(value);
        }
    }
};

// Copies unit by unit, as wchar_t is 16 bits wide on Windows. The callers pass c_str() of the
// temporary, which lives until the end of the full call expression.
std::wstring wide(std::string_view text) {
    std::u16string units = unicode::utf8_to_utf16(text);
    return std::wstring(units.begin(), units.end());
}

// The system's text for the error in its HRESULT form, then that form in hexadecimal.
std::string windows_error_text(DWORD code) {
    // Puts a plain Win32 code into HRESULT form: 5 becomes 0x80070005 and 12007 becomes
    // 0x80072EE7. Zero stays zero.
    DWORD hresult = code > 0 ? (0x8007'0000u | (code & 0xFFFFu)) : code;
    std::string hex = fmt::format("0x{:08X}", hresult);
    wchar_t* buffer = nullptr;
    DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    HMODULE winhttp = GetModuleHandleW(L"winhttp.dll");
    // WinHTTP's own errors have their texts in winhttp.dll, filed under the plain code, so that
    // module is searched with the code itself; other errors are looked up in the system's table by
    // their HRESULT.
    if (winhttp != nullptr && code >= 12000 && code < 12200) {
        flags |= FORMAT_MESSAGE_FROM_HMODULE;
    }
    DWORD length = FormatMessageW(flags, winhttp, code >= 12000 && code < 12200 ? code : hresult, 0,
                                  reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    // Without a text the number alone is still a usable message. Otherwise the system allocated
    // the buffer, and it has to go back through LocalFree once copied.
    if (length == 0 || buffer == nullptr) {
        return hex;
    }
    std::u16string units(reinterpret_cast<const char16_t*>(buffer), length);
    LocalFree(buffer);
    std::string text = unicode::utf16_to_utf8(units);
    // System messages end in a line break, which would split the sentence that this text is placed
    // in.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
        text.pop_back();
    }
    return fmt::format("{} ({})", text, hex);
}

// Reads the thread's last error, so it must run directly after the call that failed, before
// another system call can replace the code.
FeedError winhttp_error(std::string_view call) {
    return FeedError{.message = fmt::format("{} failed: {}", call, windows_error_text(GetLastError()))};
}

// The sentence has two placeholders, first for the error and then for the URL. It arrives as a
// parameter, so fmt cannot check it at compile time. Like winhttp_error, it depends on the last
// error still being that of the failed call.
FeedError url_error(std::string_view sentence, const HttpTarget& target) {
    return FeedError{.message =
                         fmt::format(fmt::runtime(sentence), windows_error_text(GetLastError()), target.url)};
}

// Has WinHTTP convert the header to a 32-bit number. Empty when the query fails, as with an absent
// header, so each caller decides what that means.
std::optional<DWORD> number_header(HINTERNET request, DWORD query) {
    DWORD value = 0;
    DWORD size = sizeof(value);
    if (!WinHttpQueryHeaders(request, query | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX, &value,
                             &size, WINHTTP_NO_HEADER_INDEX)) {
        return std::nullopt;
    }
    return value;
}

// The low level lets WinHTTP use the signed-in user's credentials with servers outside the
// intranet too. A refusal is ignored: the request then goes on at the level it had.
void lower_sign_in_level(HINTERNET request) {
    DWORD policy = WINHTTP_AUTOLOGON_SECURITY_LEVEL_LOW;
    (void)WinHttpSetOption(request, WINHTTP_OPTION_AUTOLOGON_POLICY, &policy, sizeof(policy));
}

// Offers the signed-in user's credentials to a proxy that asked; false when Windows cannot.
bool answer_proxy(HINTERNET request) {
    DWORD supported = 0;
    DWORD first = 0;
    DWORD target = 0;
    if (!WinHttpQueryAuthSchemes(request, &supported, &first, &target)) {
        return false;
    }
    DWORD scheme = 0;
    // Negotiate is preferred to NTLM when the proxy offers both. Other schemes, such as Basic,
    // need a typed name and password, so they count as unanswerable.
    if ((supported & WINHTTP_AUTH_SCHEME_NEGOTIATE) != 0) {
        scheme = WINHTTP_AUTH_SCHEME_NEGOTIATE;
    } else if ((supported & WINHTTP_AUTH_SCHEME_NTLM) != 0) {
        scheme = WINHTTP_AUTH_SCHEME_NTLM;
    } else {
        return false;
    }
    lower_sign_in_level(request);
    // Null name and password stand for the signed-in user, which WinHTTP accepts for these two
    // schemes when the sign-in level allows it; hence the level is lowered first.
    return WinHttpSetCredentials(request, WINHTTP_AUTH_TARGET_PROXY, scheme, nullptr, nullptr, nullptr) !=
           FALSE;
}

}  // namespace

Result<void, FeedError> http_get(const HttpTarget& target, const ChunkSink& sink,
                                 const DownloadProgress* progress, const FeedRequest& request) {
    Handle session{WinHttpOpen(wide(feed_user_agent).c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                               WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0)};
    if (session.value == nullptr) {
        return fail(winhttp_error("WinHttpOpen"));
    }
    // Set before the connection and the request are made, because those handles take over the
    // session's settings on creation.
    if (!WinHttpSetTimeouts(session.value, time_limit_ms, time_limit_ms, time_limit_ms, time_limit_ms)) {
        return fail(FeedError{.message = windows_error_text(GetLastError())});
    }
    Handle connection{WinHttpConnect(session.value, wide(target.host).c_str(), target.port, 0)};
    if (connection.value == nullptr) {
        return fail(winhttp_error("WinHttpConnect"));
    }
    Handle call{WinHttpOpenRequest(connection.value, L"GET", wide(target.object).c_str(), nullptr,
                                   WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                   target.tls ? WINHTTP_FLAG_SECURE : 0)};
    if (call.value == nullptr) {
        return fail(winhttp_error("WinHttpOpenRequest"));
    }
    // The system's default level offers credentials to intranet servers only; a feed base chosen by an
    // administrator is trusted with them wherever it lies.
    if (request.offer_windows_sign_in) {
        lower_sign_in_level(call.value);
    }
    // Goes round again only after a 407 that answer_proxy could respond to. The same request
    // handle is sent again, since the credentials were set on it.
    for (int sends = 1;; ++sends) {
        if (!WinHttpSendRequest(call.value, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0,
                                0)) {
            return fail(url_error("The update feed could not be reached ({}): {}", target));
        }
        if (!WinHttpReceiveResponse(call.value, nullptr)) {
            return fail(url_error("The update feed did not answer ({}): {}", target));
        }
        // An unreadable status becomes 0, which the 2xx test below turns into a failure.
        DWORD status = number_header(call.value, WINHTTP_QUERY_STATUS_CODE).value_or(0);
        if (status == 407) {
            if (sends >= most_proxy_sends || !answer_proxy(call.value)) {
                return fail(FeedError{
                    .message = fmt::format(
                        "The proxy asked for a sign-in (HTTP 407) that Windows could not give it: {}",
                        target.url)});
            }
            continue;
        }
        if (status < 200 || status > 299) {
            return fail(
                FeedError{.message = fmt::format("Request failed with HTTP {}: {}", status, target.url)});
        }
        break;
    }
    // Stays empty when no length was announced; a short body can then not be told from a complete
    // one, and progress is reported without a total.
    std::optional<std::uint64_t> total;
    if (auto length = number_header(call.value, WINHTTP_QUERY_CONTENT_LENGTH)) {
        total = *length;
    }
    std::vector<std::uint8_t> buffer(read_buffer);
    std::uint64_t received = 0;
    while (true) {
        DWORD read = 0;
        if (!WinHttpReadData(call.value, buffer.data(), read_buffer, &read)) {
            return fail(url_error("The update feed stopped sending ({}): {}", target));
        }
        // A successful read of zero bytes is how WinHTTP marks the end of the body. With 1000
        // bytes announced and 600 received, the call fails here instead of returning success.
        if (read == 0) {
            // A connection closed before the announced length is a cut, though WinHTTP may end the body
            // as if complete (Wine's does).
            if (total && received < *total) {
                return fail(FeedError{
                    .message = fmt::format("The update feed stopped sending ({}): {}",
                                           windows_error_text(ERROR_WINHTTP_CONNECTION_ERROR), target.url)});
            }
            return {};
        }
        // A sink that refuses a chunk ends the download at once. Its error is kept as the cause,
        // so the caller can tell it from a network failure.
        if (auto taken = sink(std::span<const std::uint8_t>(buffer.data(), read)); !taken) {
            return fail(FeedError{.message = taken.error().message, .cause = taken.error()});
        }
        // Counted after the sink took the chunk, so progress never includes bytes that were
        // refused.
        received += read;
        // Both a null pointer and an empty callable mean that nobody wants progress.
        if (progress != nullptr && *progress) {
            (*progress)(received, total);
        }
    }
}

}  // namespace zorvi::release
