// The server end of the record system's pipe, for the simulated EMIS: a named pipe on Windows, the Unix
// socket that stands for it on Linux. One thread accepts; each accepted end is used by one reader and one
// writer thread; `close` may be called from any thread and ends their waits.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace zorvi::peers {

class ServerPipeEnd {
  public:
    virtual ~ServerPipeEnd() = default;
    // What arrives next; empty when the client closed or the end was closed.
    virtual std::string read_some() = 0;
    // False when the client is gone.
    virtual bool write(std::string_view bytes) = 0;
    virtual void close() = 0;
};

class PipeServer {
  public:
    virtual ~PipeServer() = default;
    // The next client; none once the server is closed.
    virtual std::unique_ptr<ServerPipeEnd> accept() = 0;
    virtual void close() = 0;
};

// Listens on `\\.\pipe\NAME`; none when the name is taken.
[[nodiscard]] std::unique_ptr<PipeServer> listen_on_pipe(std::string_view pipe_name);

}  // namespace zorvi::peers
