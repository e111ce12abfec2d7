// The page's four commands: bridge_invoke (a call with an answer), bridge_send (a message), the upload
// behind stageFile, and bridge_close_verdict. Only the windows "main" and "toolbar-*" showing an allowed
// page may use them; the view's label and committed URL, and the secret only the top frame's bridge holds,
// are checked before anything the page sent is read. A refused call gets no answer.
//
// The handlers run on the event-loop thread and hand every call that may wait to the pool, so that two
// calls never hold each other up and one that fails never affects another.
#pragma once

#include <string>

#include "shell/shell_app.h"
#include "window_shell/webview_events.h"

namespace zorvi::shell {

void on_page_message(ShellApp& app, const window_shell::ScriptMessage& message);
void on_page_upload(ShellApp& app, window_shell::UploadRequest request,
                    window_shell::UploadResponder respond);

// The main page's verdict goes to a waiting quit flow; nobody waiting drops it.
void bridge_close_verdict(ShellApp& app, const std::string& label, bool vetoed);

}  // namespace zorvi::shell
