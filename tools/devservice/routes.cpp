#include "routes.h"

#include <httplib.h>

#include <algorithm>
#include <memory>

#include "core/text.h"
#include "pages.h"
#include "store.h"
#include "window_demo.h"

namespace devservice {
namespace {

using namespace std::chrono_literals;
using tolvin::htmlEscape;
constexpr const char* kSessionCookie = "tolvin_dev_session";

void sendJson(httplib::Response& res, const Json& body, int status = 200) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

std::string bearer(const httplib::Request& req) {
  const std::string value = req.get_header_value("authorization");
  return value.rfind("Bearer ", 0) == 0 ? value.substr(7) : std::string();
}

std::string cookie(const httplib::Request& req, const std::string& name) {
  const std::string header = req.get_header_value("cookie");
  std::size_t pos = 0;
  while (pos < header.size()) {
    std::size_t end = header.find(';', pos);
    if (end == std::string::npos) end = header.size();
    std::string part = header.substr(pos, end - pos);
    part.erase(0, part.find_first_not_of(' '));
    if (part.rfind(name + "=", 0) == 0) return part.substr(name.size() + 1);
    pos = end + 1;
  }
  return {};
}

// Constant-time comparison, for the admin key.
bool sameSecret(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

Json parseBody(const httplib::Request& req) {
  return Json::parse(req.body, nullptr, /*allow_exceptions=*/false);
}

// Only local paths are followed after signing in.
std::string safeNext(const std::string& next) {
  if (next.empty() || next[0] != '/' || (next.size() > 1 && (next[1] == '/' || next[1] == '\\'))) {
    return "/";
  }
  return next;
}

}  // namespace

void installRoutes(httplib::Server& server, Store& store, const Options& options) {
  installWindowDemoRoutes(server, store, !options.adminKey.empty());
  const auto sessionUser = [&store](const httplib::Request& req) {
    return store.userForSession(cookie(req, kSessionCookie));
  };
  // Pages for people: signed in, or sent to the sign-in page.
  const auto page = [sessionUser](const std::string& title) {
    return [sessionUser, title](const httplib::Request& req, httplib::Response& res) {
      const auto user = sessionUser(req);
      if (!user) {
        res.set_redirect("/signin?next=" + httplib::detail::encode_query_param(req.path));
        return;
      }
      res.set_content(appPage(title, htmlEscape(*user)), "text/html; charset=utf-8");
    };
  };
  server.Get("/", page("Home"));
  server.Get("/settings", page("Settings"));
  server.Get("/settings/devices", page("Devices"));

  server.Get("/signin", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(signInPage(htmlEscape(safeNext(req.get_param_value("next")))),
                    "text/html; charset=utf-8");
  });
  server.Post("/signin", [&store](const httplib::Request& req, httplib::Response& res) {
    std::string user = req.get_param_value("user");
    user.erase(std::remove_if(user.begin(), user.end(),
                              [](unsigned char c) { return c < 0x20 || c == 0x7F; }),
               user.end());
    if (user.empty() || user.size() > 64) {
      res.status = 400;
      res.set_content(signInPage("/", "Please enter a user name."), "text/html; charset=utf-8");
      return;
    }
    const std::string session = store.signIn(user);
    res.set_header("Set-Cookie", std::string(kSessionCookie) + "=" + session +
                                     "; Path=/; Max-Age=2592000; HttpOnly; SameSite=Lax");
    res.set_redirect(safeNext(req.get_param_value("next")));
  });
  server.Post("/signout", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Set-Cookie", std::string(kSessionCookie) + "=; Path=/; Max-Age=0");
    res.set_redirect("/signin");
  });

  server.Get("/api/auth/get-session",
             [sessionUser](const httplib::Request& req, httplib::Response& res) {
               const auto user = sessionUser(req);
               if (!user) return sendJson(res, Json(nullptr), 401);
               // A name of digits has a numeric id, as many services' ids are.
               const bool digits = !user->empty() && user->size() <= 15 &&
                                   std::all_of(user->begin(), user->end(), ::isdigit);
               const Json id = digits ? Json(std::stoll(*user)) : Json(*user);
               sendJson(res, {{"user", {{"id", id}, {"name", *user}}}});
             });
  server.Post("/api/devices/pair-session", [&store, sessionUser](const httplib::Request& req,
                                                                 httplib::Response& res) {
    const auto user = sessionUser(req);
    if (!user) return sendJson(res, {{"error", "Not signed in."}}, 401);
    const Json body = parseBody(req);
    const std::string name = body.is_object() && body.value("name", Json()).is_string()
                                 ? body["name"].get<std::string>()
                                 : "Computer";
    const std::string platform = body.is_object() && body.value("platform", Json()).is_string()
                                     ? body["platform"].get<std::string>()
                                     : "";
    const auto paired = store.pair(*user, name, platform);
    switch (store.pairAnswer()) {
      case PairAnswer::kToken:
        return sendJson(res, {{"token", paired.token}, {"deviceId", paired.deviceId}});
      case PairAnswer::kErrorWithToken:
        return sendJson(res, {{"error", "Try later."}, {"token", paired.token}}, 503);
      case PairAnswer::kHtml:
        res.status = 502;
        return res.set_content("<html><body>Bad gateway</body></html>", "text/html");
    }
  });

  server.Get("/api/devices/poll", [&store, hold = options.pollHold](const httplib::Request& req,
                                                                    httplib::Response& res) {
    const PollOutcome out = store.poll(bearer(req), hold);
    switch (out.kind) {
      case PollOutcome::Kind::kUnknownToken:
        return sendJson(res, {{"error", "Unknown device."}}, 401);
      case PollOutcome::Kind::kDisabled:
        return sendJson(res, {{"enabled", false}});
      case PollOutcome::Kind::kCommand: {
        // Handed over only once its answer is written: a poll whose client has gone (the
        // agent restarted while the poll was held) gives its command back to the queue.
        auto body = std::make_shared<const std::string>(
            Json{{"enabled", true}, {"command", out.command}}.dump());
        res.status = 200;
        res.set_content_provider(
            body->size(), "application/json",
            [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
              return sink.write(body->data() + offset, length);
            },
            [&store, id = out.command["id"].get<std::string>()](bool written) {
              if (!written) store.giveBack(id);
            });
        return;
      }
      case PollOutcome::Kind::kNothing:
        res.status = 204;
        return;
    }
  });
  server.Post("/api/devices/result", [&store](const httplib::Request& req, httplib::Response& res) {
    if (!store.postResult(bearer(req), parseBody(req))) {
      return sendJson(res, {{"error", "Unknown device or command."}}, 404);
    }
    sendJson(res, {{"ok", true}});
  });

  // The console: a signed-in person's devices, commands and results.
  server.Get("/console", [sessionUser](const httplib::Request& req, httplib::Response& res) {
    if (!sessionUser(req)) return res.set_redirect("/signin?next=/console");
    res.set_content(consolePage(), "text/html; charset=utf-8");
  });
  server.Get("/console/state",
             [&store, sessionUser](const httplib::Request& req, httplib::Response& res) {
               const auto user = sessionUser(req);
               if (!user) return sendJson(res, {{"error", "Not signed in."}}, 401);
               sendJson(res, store.snapshot(*user));
             });
  server.Post("/console/commands", [&store, sessionUser](const httplib::Request& req,
                                                         httplib::Response& res) {
    const auto user = sessionUser(req);
    if (!user) return sendJson(res, {{"error", "Not signed in."}}, 401);
    const Json body = parseBody(req);
    if (!body.is_object() || !body.value("deviceId", Json()).is_string() ||
        !body.value("action", Json()).is_string()) {
      return sendJson(res, {{"error", "Give deviceId and action."}}, 400);
    }
    const std::string device = body["deviceId"];
    if (store.deviceOwner(device) != user) {
      return sendJson(res, {{"error", "No such device."}}, 404);
    }
    const auto id = store.enqueue(device, body["action"], body.value("args", Json::object()));
    sendJson(res, {{"id", *id}});
  });

  if (options.adminKey.empty()) return;

  // The admin API, for tests and scripts: every call carries the admin key.
  const std::string key = options.adminKey;
  server.set_pre_routing_handler([key](const httplib::Request& req, httplib::Response& res) {
    if (req.path.rfind("/admin/", 0) != 0) return httplib::Server::HandlerResponse::Unhandled;
    if (sameSecret(bearer(req), key)) return httplib::Server::HandlerResponse::Unhandled;
    sendJson(res, {{"error", "Admin key required."}}, 401);
    return httplib::Server::HandlerResponse::Handled;
  });
  server.Post("/admin/devices", [&store](const httplib::Request& req, httplib::Response& res) {
    const Json body = parseBody(req);
    if (!body.is_object() || !body.value("user", Json()).is_string()) {
      return sendJson(res, {{"error", "Give user."}}, 400);
    }
    const auto paired = store.pair(body["user"], body.value("name", std::string("Computer")),
                                   body.value("platform", std::string()));
    sendJson(res, {{"deviceId", paired.deviceId}, {"token", paired.token}});
  });
  server.Post("/admin/commands", [&store](const httplib::Request& req, httplib::Response& res) {
    const Json body = parseBody(req);
    if (!body.is_object() || !body.value("deviceId", Json()).is_string() ||
        !body.value("action", Json()).is_string()) {
      return sendJson(res, {{"error", "Give deviceId and action."}}, 400);
    }
    const auto id =
        store.enqueue(body["deviceId"], body["action"], body.value("args", Json::object()));
    if (!id) return sendJson(res, {{"error", "No such device."}}, 404);
    sendJson(res, {{"id", *id}});
  });
  server.Get(
      R"(/admin/results/([\w-]+))", [&store](const httplib::Request& req, httplib::Response& res) {
        double wait = 0;
        if (req.has_param("wait")) wait = std::atof(req.get_param_value("wait").c_str());
        wait = std::clamp(wait, 0.0, 60.0);
        const auto out =
            store.waitResult(req.matches[1], std::chrono::milliseconds(std::int64_t(wait * 1000)));
        if (!out) return sendJson(res, {{"error", "No such command."}}, 404);
        sendJson(res, *out);
      });
  server.Post(R"(/admin/devices/([\w-]+)/enabled)",
              [&store](const httplib::Request& req, httplib::Response& res) {
                const Json body = parseBody(req);
                if (!body.is_object() || !body.value("enabled", Json()).is_boolean()) {
                  return sendJson(res, {{"error", "Give enabled."}}, 400);
                }
                if (!store.setEnabled(req.matches[1], body["enabled"])) {
                  return sendJson(res, {{"error", "No such device."}}, 404);
                }
                sendJson(res, {{"ok", true}});
              });
  server.Delete(R"(/admin/devices/([\w-]+))",
                [&store](const httplib::Request& req, httplib::Response& res) {
                  if (!store.revoke(req.matches[1])) {
                    return sendJson(res, {{"error", "No such device."}}, 404);
                  }
                  sendJson(res, {{"ok", true}});
                });
  server.Get("/admin/state", [&store](const httplib::Request&, httplib::Response& res) {
    sendJson(res, store.snapshot(std::nullopt));
  });
}

}  // namespace devservice
