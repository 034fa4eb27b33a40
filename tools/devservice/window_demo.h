#pragma once

namespace httplib {
class Server;
}

namespace devservice {

class Store;

// Pages for trying the app's window: links to another host (the same service under its other
// name, 127.0.0.1 or localhost), a mail link, new-window requests, a slow page and an
// attachment. With the admin API, "POST /admin/pair-answer {"answer"}" picks the pairing
// answer: "token" (the default), "error-with-token" or "html".
void installWindowDemoRoutes(httplib::Server& server, Store& store, bool admin);

}  // namespace devservice
