#include "web/page_scripts.h"

#include <nlohmann/json.hpp>

namespace tolvin {
namespace {

// Replaces the page's Notification API with system notifications. Messages go through the
// handler's own postMessage, wrapped so that every message from this frame carries the key;
// the key lives only in this closure. `onclick` is a plain property of the notification
// object (a span's own onclick would be an event handler and run twice on a click).
constexpr std::string_view kShim = R"JS((function (key) {
  var w = window;
  if (!w.webkit || !w.webkit.messageHandlers || !w.webkit.messageHandlers.tolvin) return;
  var handler = w.webkit.messageHandlers.tolvin;
  var proto = Object.getPrototypeOf(handler);
  var send = proto.postMessage;
  // Taken now: a page could replace Function.prototype.call or Array.isArray to see the key.
  var apply = Reflect.apply, isArray = Array.isArray;
  Object.defineProperty(proto, "postMessage", {
    value: function (m) {
      var plain = m !== null && typeof m === "object" && !isArray(m);
      return apply(send, this, [plain ? { ...m, __tlKey: key } : m]);
    },
    writable: false, configurable: false
  });
  var post = function (m) { handler.postMessage(m); };
  var perm = w.__tlNotif || "default";
  var waiting = [];
  var live = new Map();
  function TLNotification(title, opts) {
    opts = opts || {};
    var n = document.createElement("span");
    var id = Math.random().toString(36).slice(2);
    Object.defineProperty(n, "onclick", { value: null, writable: true, enumerable: true });
    n.title = String(title);
    n.body = opts.body ? String(opts.body) : "";
    n.tag = opts.tag ? String(opts.tag) : "";
    n.data = opts.data;
    n.close = function () { post({ type: "notifyClose", id: id, tag: n.tag }); };
    live.set(id, n);
    post({ type: "notify", id: id, title: n.title, body: n.body, tag: n.tag });
    return n;
  }
  Object.defineProperty(TLNotification, "permission", { get: function () { return perm; } });
  TLNotification.requestPermission = function (cb) {
    return new Promise(function (resolve) {
      waiting.push(function (v) { perm = v; if (cb) cb(v); resolve(v); });
      post({ type: "notifyPermission" });
    });
  };
  w.__tlNotifyResult = function (v) {
    perm = v;
    var pending = waiting;
    waiting = [];
    pending.forEach(function (f) { f(v); });
  };
  w.__tlNotifyClick = function (id) {
    var n = live.get(id);
    if (!n) return;
    var e = new Event("click");
    if (n.onclick) n.onclick(e);
    n.dispatchEvent(e);
  };
  w.Notification = TLNotification;
}))JS";

// A JSON string with every non-ASCII character escaped: valid script text for any input.
std::string scriptString(std::string_view text) {
  return nlohmann::json(std::string(text)).dump(-1, ' ', true);
}

}  // namespace

std::string userScript(std::string_view permission, std::string_view frameKey) {
  const std::string_view word =
      permission == "granted" || permission == "denied" ? permission : "default";
  std::string script = "window.__tlNotif = \"";
  script += word;
  script += "\";\n";
  script += kShim;
  script += "(";
  script += scriptString(frameKey);
  script += ");\n";
  return script;
}

PageCall announceUpdateCall(std::string_view version) {
  return {
      "window.__tlUpdateReady = { version: version }; "
      "window.dispatchEvent(new CustomEvent('tolvin:update-ready', "
      "{ detail: { version: version } }));",
      {{"version", std::string(version)}}};
}

PageCall notificationClickCall(std::string_view id) {
  return {"window.__tlNotifyClick && window.__tlNotifyClick(id);", {{"id", std::string(id)}}};
}

PageCall permissionAnswerCall(bool granted) {
  return {"window.__tlNotifyResult && window.__tlNotifyResult(permission);",
          {{"permission", granted ? "granted" : "denied"}}};
}

}  // namespace tolvin
