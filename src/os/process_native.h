// What the platform layer needs of Process beyond its public interface. Internal to zorvi_os.
#pragma once

#include "os/process.h"

namespace zorvi::os {

struct ProcessAccess {
    // Starts a child from options that Process::start has checked.
    static Result<Process, Error> start(const ProcessOptions& options);

    static Process make(std::intptr_t handle, std::uint32_t id, bool new_process_group, Pipe input,
                        Pipe output) {
        Process process;
        process.handle_ = handle;
        process.id_ = id;
        process.new_process_group_ = new_process_group;
        process.input_ = std::move(input);
        process.output_ = std::move(output);
        return process;
    }
};

}  // namespace zorvi::os
