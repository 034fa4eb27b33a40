// tolvin-devservice: a local stand-in for the Tolvin service, for running and testing the app.
#include <httplib.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>

#include "routes.h"
#include "store.h"
#include "update_routes.h"

namespace {

constexpr const char* kUsage =
    "usage: tolvin-devservice [--port N] [--poll-hold SECONDS] [--admin-key-file PATH]\n"
    "                         [--update-bundle ZIP --update-version V] [--log-requests]\n"
    "  Listens on 127.0.0.1 only. With --admin-key-file, the admin API is on: the key is read\n"
    "  from the file, or made and written there (mode 600) when the file does not exist.\n"
    "  With --update-bundle, the update manifest announces version V with that zip and the\n"
    "  digest computed from it at start. --log-requests prints a line for each request once\n"
    "  answered: the time (milliseconds since 1970), the method and the path (no query).\n";

std::string adminKeyFrom(const std::string& path) {
  std::ifstream in(path);
  if (in) {
    std::string key;
    std::getline(in, key);
    if (!key.empty()) return key;
  }
  const std::string key = devservice::randomSecret();
  const mode_t old = ::umask(077);
  std::ofstream out(path, std::ios::trunc);
  out << key << "\n";
  ::umask(old);
  if (!out) {
    std::cerr << "tolvin-devservice: cannot write the admin key file " << path << "\n";
    std::exit(2);
  }
  return key;
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  devservice::Options options;
  std::string updateBundle, updateVersion;
  bool logRequests = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--port" && hasValue) {
      port = std::atoi(argv[++i]);
    } else if (arg == "--poll-hold" && hasValue) {
      options.pollHold = std::chrono::milliseconds(std::int64_t(std::atof(argv[++i]) * 1000));
    } else if (arg == "--admin-key-file" && hasValue) {
      options.adminKey = adminKeyFrom(argv[++i]);
    } else if (arg == "--update-bundle" && hasValue) {
      updateBundle = argv[++i];
    } else if (arg == "--update-version" && hasValue) {
      updateVersion = argv[++i];
    } else if (arg == "--log-requests") {
      logRequests = true;
    } else {
      std::cerr << kUsage;
      return arg == "--help" ? 0 : 2;
    }
  }

  if (updateBundle.empty() != updateVersion.empty()) {
    std::cerr << kUsage;
    return 2;
  }
  std::optional<devservice::UpdateOffer> offer;
  if (!updateBundle.empty()) {
    try {
      offer = devservice::makeUpdateOffer(updateBundle, updateVersion);
    } catch (const std::exception& e) {
      std::cerr << "tolvin-devservice: " << e.what() << "\n";
      return 2;
    }
  }

  devservice::Store store(options.pollHold);
  httplib::Server server;
  // Long polls hold a worker each; keep plenty.
  server.new_task_queue = [] { return new httplib::ThreadPool(64); };
  server.set_keep_alive_max_count(100000);
  server.set_tcp_nodelay(true);
  server.set_keep_alive_timeout(120);
  server.set_read_timeout(120);
  devservice::installRoutes(server, store, options);
  if (logRequests) {
    // Once answered; figure scripts read the times.
    server.set_logger([](const httplib::Request& req, const httplib::Response&) {
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
      std::ostringstream line;
      line << ms << " " << req.method << " " << req.path << "\n";
      std::cout << line.str() << std::flush;
    });
  }
  if (offer) devservice::installUpdateRoutes(server, *offer);

  const int bound = port == 0 ? server.bind_to_any_port("127.0.0.1")
                              : (server.bind_to_port("127.0.0.1", port) ? port : -1);
  if (bound < 0) {
    std::cerr << "tolvin-devservice: cannot listen on 127.0.0.1:" << port << "\n";
    return 1;
  }
  std::cout << "tolvin-devservice listening on http://127.0.0.1:" << bound << std::endl;
  return server.listen_after_bind() ? 0 : 1;
}
