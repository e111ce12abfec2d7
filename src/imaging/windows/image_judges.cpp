/*
 * Answers that no image judges are available; a run yields -1 and a message.
 */
#include "imaging/test_pages.h"

namespace zorvi::imaging::testing {

bool image_judges_available() {
    return false;
}

ToolRun run_tool(const std::string& command) {
    return ToolRun{-1, "the image judges are Linux programs; not run: " + command};
}

}  // namespace zorvi::imaging::testing
