#pragma once

#include <chrono>
#include <string>

namespace httplib {
class Server;
}

namespace devservice {

class Store;

struct Options {
  std::chrono::milliseconds pollHold{25'000};
  std::string adminKey;  // empty: the admin API is off
};

// Installs every page and API of the service on the server.
void installRoutes(httplib::Server& server, Store& store, const Options& options);

}  // namespace devservice
