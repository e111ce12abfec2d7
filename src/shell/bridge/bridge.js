// The page side of the desktop bridge. It runs at the creation of every top-level document of the main
// and toolbar windows, before any page script, inside a function that hands it `host`: the window shell's
// object with the window's `label`, `post(text)` to the program and `upload(bytes, headers)`.
//
// It gives the web application and the toolbar pages the globals they were written against, checks
// every channel against the allow-lists below, and turns calls into the program's four commands. Calls
// carry a random token of this document, so an answer meant for a document that has gone never settles a
// call of the one that replaced it.
"use strict";

if (!host || window.__zorviBridge) {
  return;
}
try {
  if (window.top !== window) {
    return;
  }
} catch (e) {
  return;
}

// Built-ins are taken now, before page scripts could replace them.
var stringify = JSON.stringify;
var PromiseType = Promise;
var ErrorType = Error;
var defineProperty = Object.defineProperty;
var freeze = Object.freeze;
var createObject = Object.create;
var hasOwn = Object.prototype.hasOwnProperty;
var setTimer = window.setTimeout.bind(window);
var consoleError = console.error.bind(console);
var Uint8ArrayType = Uint8Array;
var ArrayBufferType = ArrayBuffer;
var isView = ArrayBuffer.isView;
var decodeBase64 = typeof window.atob === "function" ? window.atob.bind(window) : null;
var fromBase64 = typeof Uint8Array.fromBase64 === "function" ? Uint8Array.fromBase64.bind(Uint8Array) : null;
var encodeComponent = encodeURIComponent;
var performanceNow = performance.now.bind(performance);
var timeOrigin = performance.timeOrigin;

var INVOKE = ["emis", "asarHotUpdate", "tpp", "localFs", "notification", "emptyNotifications",
  "silentNotification", "opensearch", "selectFolder", "registeredClickEvents", "misc", "desktop-status",
  "desktop-set-update-channel", "desktop-set-debug-tools", "toolbar*", "fileWatcher*", "scanner"];
var SEND = ["app_version", "exit_app", "restart_app", "toolbar*", "fileWatcher*", "asarHotUpdate", "config",
  "hscn-amplify-response"];
var RECEIVE = ["desktop_click", "deeplink_nav", "app_version", "update_available", "update_downloaded",
  "update_fail", "update_progress", "update_withdrawn", "focus", "blur", "toolbar*", "fileWatcher*",
  "hscn-amplify-request", "toolbar-patient-context-update", "asarHotUpdate"];
var REMOVE = ["desktop_click", "deeplink_nav", "app_version", "update_available", "update_downloaded",
  "update_fail", "update_progress", "update_withdrawn", "toolbar*", "fileWatcher*", "hscn-amplify-request",
  "asarHotUpdate"];

// An entry with "*" after its first character matches every channel that begins with the text before it.
function allowed(list, channel) {
  if (typeof channel !== "string" || channel === "") {
    return false;
  }
  for (var i = 0; i < list.length; i++) {
    var entry = list[i];
    var star = entry.indexOf("*");
    if (star > 0 ? channel.slice(0, star) === entry.slice(0, star) : channel === entry) {
      return true;
    }
  }
  return false;
}

function randomToken() {
  var bytes = new Uint8ArrayType(16);
  crypto.getRandomValues(bytes);
  var text = "";
  for (var i = 0; i < bytes.length; i++) {
    text += (bytes[i] + 256).toString(16).slice(1);
  }
  return text;
}

var documentToken = randomToken();
var nextCallId = 1;
var pendingCalls = createObject(null);

function callProgram(command, payload) {
  return new PromiseType(function (resolve, reject) {
    var id = nextCallId++;
    pendingCalls[id] = { resolve: resolve, reject: reject };
    try {
      host.post(stringify({ command: command, document: documentToken, id: id, payload: payload }));
    } catch (e) {
      delete pendingCalls[id];
      reject(e);
    }
  });
}

function settle(document, id, ok, value) {
  if (document !== documentToken) {
    return;
  }
  var call = pendingCalls[id];
  if (!call) {
    return;
  }
  delete pendingCalls[id];
  if (ok) {
    call.resolve(value);
  } else {
    call.reject(value);
  }
}

var listeners = createObject(null);
var heldAnswers = createObject(null);
var sendsInFlight = 0;
var lastSend = null;

function invokeChannel(channel, args) {
  return callProgram("bridge_invoke", { channel: channel, args: args, at: timeOrigin + performanceNow() }).then(
    function (reply) {
      return reply !== null && typeof reply === "object" && hasOwn.call(reply, "v") ? reply.v : undefined;
    },
    function (e) {
      throw new ErrorType("Error invoking remote method '" + channel + "': Error: " + String(e));
    });
}

function sendChannel(channel, args) {
  sendsInFlight += 1;
  var deliver = function () {
    return callProgram("bridge_send", { channel: channel, args: args }).catch(function (e) {
      consoleError("[bridge] send failed", channel, e);
    });
  };
  var delivery = sendsInFlight > 1 && lastSend ? lastSend.then(deliver) : deliver();
  lastSend = delivery.then(function () {
    sendsInFlight -= 1;
  });
}

function addListener(channel, listener) {
  (listeners[channel] || (listeners[channel] = [])).push(listener);
}

function remover(channel, listener) {
  return function () {
    var list = listeners[channel];
    if (!list) {
      return;
    }
    var at = list.indexOf(listener);
    if (at >= 0) {
      list.splice(at, 1);
    }
  };
}

function toolbarRequestId(args) {
  try {
    var id = args[0][0].event.requestId;
    return typeof id === "string" ? id : null;
  } catch (e) {
    return null;
  }
}

function dispatch(channel, args) {
  if (typeof channel === "string" && channel.indexOf("toolbar:") === 0) {
    var requestId = toolbarRequestId(args);
    if (requestId !== null && heldAnswers[requestId]) {
      heldAnswers[requestId].push([channel, args]);
      return;
    }
  }
  var list = listeners[channel];
  if (!list) {
    return;
  }
  var copy = list.slice();
  var parameters = args || [];
  for (var i = 0; i < copy.length; i++) {
    try {
      copy[i].apply(undefined, parameters);
    } catch (e) {
      consoleError("[bridge] listener failed", channel, e);
    }
  }
}

function holdToolbarAnswers(requestId, invocation) {
  heldAnswers[requestId] = [];
  var release = function () {
    var held = heldAnswers[requestId] || [];
    delete heldAnswers[requestId];
    setTimer(function () {
      for (var i = 0; i < held.length; i++) {
        dispatch(held[i][0], held[i][1]);
      }
    }, 0);
  };
  invocation.then(release, release);
  return invocation;
}

function withFileBytes(reply) {
  var file = reply && reply.data && reply.data.data;
  if (!file || typeof file !== "object" || file.type !== "Buffer" || typeof file.base64 !== "string") {
    return reply;
  }
  var bytes;
  if (fromBase64) {
    bytes = fromBase64(file.base64);
  } else {
    var text = decodeBase64(file.base64);
    bytes = new Uint8ArrayType(text.length);
    for (var i = 0; i < text.length; i++) {
      bytes[i] = text.charCodeAt(i);
    }
  }
  reply.data.data = bytes;
  return reply;
}

function invoke(channel, data) {
  if (channel === "toolbar") {
    var event = data && data[0] && data[0].event;
    if (event && typeof event === "object" && event.type === "request" && typeof event.requestId === "string") {
      return holdToolbarAnswers(event.requestId, invokeChannel("toolbar", [data]));
    }
  }
  if (!allowed(INVOKE, channel)) {
    return PromiseType.reject(new ErrorType("Invalid invoke channel: " + channel));
  }
  var invocation = invokeChannel(channel, [data]);
  return channel === "localFs" ? invocation.then(withFileBytes) : invocation;
}

function stageFile(bytes, options) {
  var body = bytes instanceof ArrayBufferType ? new Uint8ArrayType(bytes) : bytes;
  if (!isView(body)) {
    return PromiseType.reject(new ErrorType("stageFile takes the file as bytes"));
  }
  var settings = options || {};
  var headers = {
    "x-zorvi-file-name": encodeComponent(settings.fileName),
    "x-zorvi-directory": encodeComponent(settings.directory || ""),
  };
  return host.upload(body, headers).then(function (answer) {
    var value = JSON.parse(answer.text);
    if (answer.status !== 200) {
      throw value;
    }
    return value;
  });
}

function wouldPreventUnload() {
  var event = new Event("beforeunload", { cancelable: true });
  var text = "";
  try {
    defineProperty(event, "returnValue", {
      get: function () {
        return text;
      },
      set: function (value) {
        text = String(value);
      },
    });
  } catch (e) {}
  window.dispatchEvent(event);
  if (typeof window.onbeforeunload === "function") {
    var answer = window.onbeforeunload.call(window, event);
    if (answer !== undefined && answer !== null) {
      text = String(answer);
    }
  }
  return event.defaultPrevented || text !== "";
}

function prepareRestart() {
  try {
    localStorage.setItem("zorvi-desktop-restart-sign-in", "1");
  } catch (e) {}
}

// The program's question before it closes this window: the page's verdict goes back as the command
// bridge_close_verdict, like any other call. A restart prepares the next sign-in only when the page lets go.
function closeVerdict(restart) {
  var vetoed = wouldPreventUnload();
  if (restart && !vetoed) {
    prepareRestart();
  }
  callProgram("bridge_close_verdict", { vetoed: vetoed }).then(null, function () {});
}

var bridgeName = "api";
try {
  if (localStorage.getItem("zorvi-ehr-shim") === "active") {
    bridgeName = "apinative";
  }
} catch (e) {}

function expose(name, value, enumerable) {
  defineProperty(window, name, { value: freeze(value), writable: false, configurable: false, enumerable: enumerable });
}

expose(bridgeName, {
  invoke: invoke,
  send: function (channel, data) {
    if (allowed(SEND, channel)) {
      sendChannel(channel, [data]);
    }
  },
  receive: function (channel, listener) {
    if (allowed(RECEIVE, channel)) {
      addListener(channel, listener);
    }
  },
  removeAllListeners: function (channel) {
    if (allowed(REMOVE, channel)) {
      delete listeners[channel];
    }
  },
  stageFile: stageFile,
}, true);

expose("electronEmisApi", {
  initializeService: function (request) {
    return invokeChannel("initialize-emis-service", [request]);
  },
  invokeMethod: function (methodName) {
    return invokeChannel("invoke-emis-method", [{ methodName: methodName, args: Array.prototype.slice.call(arguments, 1) }]);
  },
  shutdownService: function () {
    sendChannel("shutdown-emis-service", []);
  },
  onEmisEvent: function (callback) {
    addListener("emis-event", callback);
    return remover("emis-event", callback);
  },
}, true);

expose("electronEmisNamePipesAPI", {
  initializeService: function (options) {
    return invokeChannel("emis-np-initialize-service", [options]);
  },
  emisTriggerPatientSwap: function (patientId) {
    return invokeChannel("emis-np-trigger-patient-swap", [patientId]);
  },
  onEmisPatientContextUpdated: function (callback) {
    addListener("emis-np-patient-context-updated", callback);
    return remover("emis-np-patient-context-updated", callback);
  },
  onNamePipeMessage: function (callback) {
    addListener("emis-np-message", callback);
    return remover("emis-np-message", callback);
  },
}, true);

expose("__zorviBridge", {
  dispatch: dispatch,
  settle: settle,
  prepareRestart: prepareRestart,
  wouldPreventUnload: wouldPreventUnload,
  closeVerdict: closeVerdict,
}, false);

if (host.label === "main") {
  try {
    if (sessionStorage.getItem("zorvi-desktop-tokens-cleared") === null) {
      sessionStorage.setItem("zorvi-desktop-tokens-cleared", "1");
      var doomed = [];
      for (var i = 0; i < localStorage.length; i++) {
        var key = localStorage.key(i);
        if (key.indexOf("CognitoIdentityServiceProvider") === 0 || key === "AccessToken" || key === "IdToken" ||
            key === "RefreshToken") {
          doomed.push(key);
        }
      }
      doomed.forEach(function (key) {
        localStorage.removeItem(key);
      });
    }
  } catch (e) {}
}
