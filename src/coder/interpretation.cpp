/*
 * Turns one JSON line printed by a coding tool into what it adds to a job: activity lines, and
 * possibly a result and a cost. interpretLine parses the line and hands the object to the reader
 * for that tool; both readers fill the same Interpreted. Tool uses of Claude Code are worded by
 * describe, and paths are shortened by folderRelative. Nothing is kept between calls, and input of
 * an unexpected shape adds less, or nothing, instead of throwing.
 */
#include "coder/interpretation.h"

#include "coder/coder_limits.h"
#include "core/text.h"

namespace tolvin {
namespace {

// A missing key, a value that is not a string and an object that is no object all read as "".
// Where that must be told apart from a real empty string, use isText.
std::string textOf(const Json& object, const char* key) {
  if (!object.is_object()) return "";
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : "";
}

bool isText(const Json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string();
}

// An empty `what` would match at every position without shortening `s`, so it returns early. The
// search resumes where the text was cut, so a match formed across the cut stays: removing "ab"
// from "aabb" leaves "ab".
void removeAll(std::string& s, const std::string& what) {
  if (what.empty()) return;
  for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at)) {
    s.erase(at, what.size());
  }
}

// `what` must not be empty. The search resumes after the inserted text, which is therefore not
// replaced again: with "/private/" to "/", "/private/private/x" becomes "/private/x".
std::string replaceAll(std::string s, const std::string& what, const std::string& with) {
  for (std::size_t at = s.find(what); at != std::string::npos;
       at = s.find(what, at + with.size())) {
    s.replace(at, what.size(), with);
  }
  return s;
}

void interpretClaude(const Json& object, const std::string& type, std::string_view folder,
                     Interpreted& out) {
  if (type == "assistant") {
    const auto message = object.find("message");
    if (message == object.end() || !message->is_object()) return;
    const auto content = message->find("content");
    if (content == message->end() || !content->is_array()) return;
    // Checked in a pass of its own, before anything is appended, so that one malformed block drops
    // the whole message instead of leaving half of its lines.
    for (const Json& block : *content) {
      if (!block.is_object()) return;  // the blocks must all be maps
    }
    for (const Json& block : *content) {
      const std::string kind = textOf(block, "type");
      if (kind == "tool_use") {
        const auto input = block.find("input");
        out.lines.push_back(
            describe(textOf(block, "name"),
                     input != block.end() && input->is_object() ? *input : Json::object(), folder));
      } else if (kind == "text") {
        const std::string text = textOf(block, "text");
        if (!text.empty()) out.lines.push_back(oneLine(text, coder_limits::kLineText));
      }
    }
  } else if (type == "result") {
    std::vector<std::string> errors;
    if (const auto e = object.find("errors"); e != object.end() && e->is_array()) {
      for (const Json& item : *e) {
        // One item that is not text discards the whole list, and the event then counts as having
        // no errors.
        if (!item.is_string()) {
          errors.clear();
          break;
        }
        errors.push_back(item.get<std::string>());
      }
    }
    // A text result wins over the errors, even when it is empty. Without one, the errors "a" and
    // "b" give "Stopped with an error: a; b".
    if (isText(object, "result")) {
      out.setsResult = true;
      out.result = object["result"].get<std::string>();
    } else if (!errors.empty()) {
      out.setsResult = true;
      out.result = "Stopped with an error: " + join(errors, "; ");
    }
    out.setsCost = true;
    if (const auto c = object.find("total_cost_usd"); c != object.end() && c->is_number()) {
      out.cost = c->get<double>();
    }
  }
}

void interpretCodex(const Json& object, const std::string& type, std::string_view folder,
                    Interpreted& out) {
  const auto item = object.find("item");
  if (item == object.end() || !item->is_object() || type != "item.completed") return;
  const std::string kind = textOf(*item, "type");
  if (kind == "command_execution") {
    out.lines.push_back("Ran " + oneLine(textOf(*item, "command"), coder_limits::kLineText));
  } else if (kind == "file_change") {
    std::vector<std::string> paths;
    const auto changes = item->find("changes");
    bool allMaps = changes != item->end() && changes->is_array();
    if (allMaps) {
      for (const Json& c : *changes) allMaps = allMaps && c.is_object();
    }
    if (allMaps) {
      for (const Json& c : *changes) {
        // Entries without a text path are skipped and do not use up the limit.
        if (isText(c, "path") && paths.size() < coder_limits::kChangedPaths) {
          paths.push_back(folderRelative(c["path"].get<std::string>(), folder));
        }
      }
    }
    out.lines.push_back("Changed " + join(paths, ", "));
  } else if (kind == "agent_message" || kind == "assistant_message") {
    const std::string text = textOf(*item, "text");
    if (!text.empty()) {
      out.lines.push_back(oneLine(text, coder_limits::kLineText));
      // The activity line is shortened but the result keeps the full text. Each later message
      // replaces it, so the last one stands as the job's result.
      out.setsResult = true;
      out.result = text;
    }
  }
}

}  // namespace

std::string folderRelative(std::string_view path, std::string_view folder) {
  const std::string f(folder);
  // For the folder "/private/tmp/p" the third variant is "/tmp/p", so "/tmp/p/a.c" becomes "a.c".
  // The "/" added to each variant keeps "/tmp/p2/a.c" from matching.
  for (const std::string& variant : {f, "/private" + f, replaceAll(f, "/private/", "/")}) {
    const std::string prefix = variant + "/";
    if (startsWith(path, prefix)) return std::string(path.substr(prefix.size()));
  }
  return std::string(path);
}

std::string describe(const std::string& name, const Json& input, std::string_view folder) {
  const std::string path =
      isText(input, "file_path") ? textOf(input, "file_path") : textOf(input, "path");
  const auto shortPath = [&] { return folderRelative(path, folder); };
  if (name == "Bash") {
    std::string command = textOf(input, "command");
    // The longer form has to go first. With the folder "/tmp/p", removing "/tmp/p/" first would
    // turn "/private/tmp/p/a.c" into "/privatea.c".
    removeAll(command, "/private" + std::string(folder) + "/");
    removeAll(command, std::string(folder) + "/");
    return "Ran " + oneLine(command, coder_limits::kLineText);
  }
  if (name == "Edit" || name == "MultiEdit") return "Edited " + shortPath();
  if (name == "Write") return "Wrote " + shortPath();
  if (name == "Read") return "Read " + shortPath();
  if (name == "Glob" || name == "Grep") {
    return "Searched " + oneLine(textOf(input, "pattern"), coder_limits::kLineText);
  }
  if (name == "WebFetch" || name == "WebSearch") {
    const std::string what = isText(input, "url") ? textOf(input, "url") : textOf(input, "query");
    return "Looked up " + oneLine(what, coder_limits::kLineText);
  }
  if (name == "TodoWrite") return "Planned the steps";
  return name;
}

Interpreted interpretLine(std::string_view tool, std::string_view folder, std::string_view line) {
  Interpreted out;
  // With exceptions off, text that is not valid JSON gives a discarded value, which is not an
  // object, so the check below covers it too.
  const Json object = Json::parse(line.begin(), line.end(), nullptr, /*allow_exceptions=*/false);
  if (!object.is_object()) return out;
  const std::string type = textOf(object, "type");
  if (tool == "claude") {
    interpretClaude(object, type, folder, out);
  } else {
    interpretCodex(object, type, folder, out);
  }
  return out;
}

}  // namespace tolvin
