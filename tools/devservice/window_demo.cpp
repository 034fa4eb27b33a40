#include "window_demo.h"

#include <httplib.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <thread>

#include "store.h"

namespace devservice {
namespace {

// The service under its other name: a page there is on another host for the browser.
std::string otherOrigin(const httplib::Request& req) {
  const std::string host = req.get_header_value("host");
  const std::size_t colon = host.rfind(':');
  const std::string port = colon == std::string::npos ? "" : host.substr(colon);
  const std::string name = host.substr(0, colon);
  return std::string("http://") + (name == "localhost" ? "127.0.0.1" : "localhost") + port;
}

constexpr const char* kBlockStyle =
    "<style>body{font:15px system-ui,sans-serif;margin:0}"
    ".b{display:block;box-sizing:border-box;width:100%;height:70px;padding:20px;border:0;"
    "border-bottom:1px solid #ccc;text-align:left;font:inherit;background:#f6f6f6}</style>";

}  // namespace

void installWindowDemoRoutes(httplib::Server& server, Store& store, bool admin) {
  // Each entry is a 70-pixel-high block, in this order, so that tests can click them.
  server.Get("/demo/links", [](const httplib::Request& req, httplib::Response& res) {
    const std::string other = otherOrigin(req);
    res.set_content(
        std::string("<!doctype html><html><head><meta charset=utf-8><title>Links</title>") +
            kBlockStyle +
            "</head><body>"
            "<a class=b id=foreign href='" +
            other +
            "/demo/foreign'>A page on another host</a>"
            "<a class=b id=mail href='mailto:someone@tolvin.example'>Write a mail</a>"
            "<a class=b id=blank target=_blank href='/demo/foreign?opened=blank'>"
            "This service's page, in a new window</a>"
            "<a class=b id=blankMail target=_blank href='mailto:someone@tolvin.example'>"
            "A mail link with a target</a>"
            "<button class=b id=openApp onclick=\"window.open('/demo/foreign?opened=open')\">"
            "window.open of this service's page</button>"
            "<button class=b id=openForeign onclick=\"window.open('" +
            other +
            "/demo/foreign?opened=foreign')\">window.open of a page on another host</button>"
            "<a class=b id=attachment href='/demo/attachment'>An attachment</a>"
            "<a class=b id=downloadLink download=page.html href='/demo/foreign'>"
            "A page to download</a>"
            "</body></html>",
        "text/html; charset=utf-8");
  });
  server.Get("/demo/foreign", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(
        "<!doctype html><html><head><meta charset=utf-8><title>Elsewhere</title></head>"
        "<body><h1>A plain page</h1><p>Opened from the window, it gets a link back.</p>"
        "</body></html>",
        "text/html; charset=utf-8");
  });
  // Answers after the given number of seconds (at most 30).
  server.Get("/demo/slow", [](const httplib::Request& req, httplib::Response& res) {
    const double seconds = std::clamp(std::atof(req.get_param_value("seconds").c_str()), 0.0, 30.0);
    std::this_thread::sleep_for(std::chrono::milliseconds(std::int64_t(seconds * 1000)));
    res.set_content("<!doctype html><title>Slow</title><p>Finally.</p>", "text/html");
  });
  // What a page can ask of the desktop: notifications, dialogs, a file, the camera.
  server.Get("/demo/page", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(
        std::string("<!doctype html><html><head><meta charset=utf-8><title>Page features</title>") +
            kBlockStyle +
            "</head><body>"
            "<button class=b id=permission onclick=\"Notification.requestPermission()"
            ".then(function (p) { document.getElementById('out').textContent = p; })\">"
            "Ask to show notifications</button>"
            "<button class=b id=notify onclick=\"var n = new Notification('Hello from the page',"
            " {body: 'Click me', tag: 'demo'}); n.onclick = function () {"
            " document.getElementById('out').textContent = 'notification clicked'; }\">"
            "Show a notification (tag demo: a second one replaces it)</button>"
            "<button class=b id=alert onclick=\"alert('An alert')\">alert</button>"
            "<button class=b id=confirm onclick=\"document.getElementById('out').textContent ="
            " confirm('Go on?')\">confirm</button>"
            "<button class=b id=prompt onclick=\"document.getElementById('out').textContent ="
            " prompt('Your name?', 'someone')\">prompt</button>"
            "<label class=b>A file: <input type=file id=file></label>"
            "<button class=b id=camera onclick=\"navigator.mediaDevices.getUserMedia({video: true})"
            ".then(function () { document.getElementById('out').textContent = 'camera granted'; },"
            " function (e) { document.getElementById('out').textContent = e.name; })\">"
            "Use the camera</button>"
            "<p id=out></p></body></html>",
        "text/html; charset=utf-8");
  });
  server.Get("/demo/attachment", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Content-Disposition", "attachment; filename=\"report.pdf\"");
    res.set_content("%PDF-1.4\n% a stand-in report\n", "application/pdf");
  });

  if (!admin) return;
  server.Post("/admin/pair-answer", [&store](const httplib::Request& req, httplib::Response& res) {
    const auto body = nlohmann::json::parse(req.body, nullptr, false);
    const std::string answer =
        body.is_object() ? body.value("answer", std::string()) : std::string();
    if (answer == "token") {
      store.setPairAnswer(PairAnswer::kToken);
    } else if (answer == "error-with-token") {
      store.setPairAnswer(PairAnswer::kErrorWithToken);
    } else if (answer == "html") {
      store.setPairAnswer(PairAnswer::kHtml);
    } else {
      res.status = 400;
      res.set_content(R"({"error":"Give answer."})", "application/json");
      return;
    }
    res.set_content(R"({"ok":true})", "application/json");
  });
}

}  // namespace devservice
