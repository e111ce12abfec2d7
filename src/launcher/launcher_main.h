// The launcher program from its command line to its exit code: log, acting switches, legacy clean-up, the
// candidate phase, the final launch-state save, and the message box when nothing could start.
#pragma once

namespace zorvi::launcher {

// The exit code: 0, or 1 only for a failed --install-bundled-stage2.
[[nodiscard]] int launcher_main();

}  // namespace zorvi::launcher
