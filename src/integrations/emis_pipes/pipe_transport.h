// How the client reaches EMIS: a connector given to it at construction, so that tests can hand it any
// stream. The system transport opens the named pipe and waits out a busy pipe. Any thread.
#pragma once

#include <chrono>
#include <memory>
#include <stop_token>
#include <string_view>

#include "base/result.h"
#include "integrations/emis_pipes/pipe_error.h"
#include "integrations/emis_pipes/pipe_stream.h"

namespace zorvi::emis_pipes {

inline constexpr std::string_view default_pipe_name = R"(\\.\pipe\transactionimclientservice)";

class PipeTransport {
  public:
    virtual ~PipeTransport() = default;
    // A connected stream, or the error of the attempt ("connect ENOENT <name>" when EMIS is not running).
    [[nodiscard]] virtual Result<std::shared_ptr<PipeStream>, PipeError> connect(std::string_view pipe_name,
                                                                                 std::stop_token stop) = 0;
};

// Retries a busy pipe every 50 ms for 30 s; every other failure is answered at once.
[[nodiscard]] std::shared_ptr<PipeTransport> system_pipe_transport(
    std::chrono::milliseconds busy_limit = std::chrono::seconds(30));

}  // namespace zorvi::emis_pipes
