#pragma once

// What a child process writes on its streams, read while it runs and kept by the callbacks
// themselves: Subprocess's reader thread outlives the handle (a grandchild may hold the pipes
// open after the child is gone), so it must never reach into an object that may be gone.
#include <functional>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace tolvin::testing {

// Text a process writes on one of its streams, read while it runs.
class Captured {
 public:
  std::function<void(std::string_view)> sink() {
    return [text = text_](std::string_view s) {
      std::lock_guard lock(text->mutex);
      text->value += s;
    };
  }
  std::string text() const {
    std::lock_guard lock(text_->mutex);
    return text_->value;
  }
  // Its lines, empty ones and GLib's log lines ("(program:pid): Domain-WARNING **: ...") aside:
  // those are the libraries' (and WebKit's processes'), not the application's.
  std::vector<std::string> ownLines() const {
    static const std::regex kLibraryLog(R"(^\([^()]*:[0-9]+\): )");
    std::vector<std::string> lines;
    std::istringstream in(text());
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && !std::regex_search(line, kLibraryLog)) lines.push_back(line);
    }
    return lines;
  }

 private:
  struct Text {
    std::mutex mutex;
    std::string value;
  };
  std::shared_ptr<Text> text_ = std::make_shared<Text>();
};

}  // namespace tolvin::testing
