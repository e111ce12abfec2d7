// The worker program's frame: reads the first request, introduces itself, runs the job on the calling
// thread and writes its replies, while a watcher thread turns a cancel request or the end of the input into
// the scan's cancel flag. Called once per process.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "base/result.h"
#include "scan/twain/worker_protocol.h"
#include "twain_worker/twain_session.h"

namespace zorvi::twain_worker {

// Where replies go. Each call writes everything or fails with the system's words.
class ReplyOutput {
  public:
    virtual ~ReplyOutput() = default;
    [[nodiscard]] virtual Result<void, std::string> write(std::string_view bytes) = 0;
};

// 0 after done, 1 after an error reply, 2 when the first request was unreadable or hello could not be
// written. `input` is shared with the watcher thread, which may outlive the call.
[[nodiscard]] int worker_main(std::shared_ptr<scan::twain::ByteSource> input, ReplyOutput& output,
                              TwainSession& session, std::uint32_t bits);

}  // namespace zorvi::twain_worker
