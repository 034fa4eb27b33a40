#pragma once

#include <wayland-client.h>

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>

#include "platform/screen_space.h"

struct zxdg_output_manager_v1;

namespace tolvin {

// A compositor's outputs as its registry announces them, each as its last `done` left it: its
// place and size in the layout in logical points (xdg-output), its mode, scale and transform;
// and the one the agent uses (originOutput). Its owner hands it the registry's events, and it
// handles its outputs' events on the thread that dispatches them.
class WaylandOutputs {
 public:
  struct State {
    PixelBox logical;             // in the layout
    std::uint32_t transform = 0;  // wl_output's
    int modeWidth = 0, modeHeight = 0;
    int scale = 1;
    bool operator==(const State&) const = default;
  };
  struct Output {
    std::uint32_t name = 0;  // the registry's
    wl_output* output = nullptr;
    std::string label;  // what the compositor calls it ("HEADLESS-1"), once it told
    State state;
    bool known = false;  // told whole at least once
  };

  // `changed` runs after an output came, changed or went.
  explicit WaylandOutputs(std::function<void()> changed = nullptr);
  ~WaylandOutputs();
  WaylandOutputs(const WaylandOutputs&) = delete;
  WaylandOutputs& operator=(const WaylandOutputs&) = delete;

  // A registry's global: binds it when it is an output or the xdg-output manager (then true).
  bool announced(wl_registry* registry, std::uint32_t name, const char* interface,
                 std::uint32_t version);
  // A registry's global gone.
  void removed(std::uint32_t name);

  // The output the agent sees and points at; null when none can be used.
  const Output* agentOutput() const;
  // Why there is none, as the agent's errors say it.
  std::string noAgentOutput() const;
  const Output* find(std::uint32_t name) const;

  // One output with its proxies, for their events' handlers.
  struct Entry;

 private:
  struct ManagerFree {
    void operator()(zxdg_output_manager_v1* manager) const;
  };

  void watch(Entry& entry);

  std::function<void()> changed_;
  std::unique_ptr<zxdg_output_manager_v1, ManagerFree> manager_;
  std::list<Entry> entries_;  // their listeners hold their addresses
};

}  // namespace tolvin
