/*
 * Keeps a compositor's outputs up to date from two protocols: wl_output tells mode, scale and
 * transform, xdg-output the place and size in the layout. Events gather in an entry's pending
 * state, and a done event publishes it as the shown state and runs the changed callback. The owner
 * passes registry events to announced and removed. The queries read shown states only, and a
 * pointer they return lasts until that output is removed.
 */
#include "platform/linux/wayland_outputs.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/linux/wayland_connection.h"
#include "xdg-output-unstable-v1-client-protocol.h"

namespace tolvin {

struct WaylandOutputs::Entry {
  WaylandOutputs* owner = nullptr;
  Output shown;          // as of the last done
  State pending;         // what the events told since; they tell only what changed
  bool logical = false;  // xdg-output told the place and size
  WaylandPtr<wl_output, wl_output_destroy> output;
  WaylandPtr<zxdg_output_v1, zxdg_output_v1_destroy> xdg;

  // Both protocols' done: xdg-output's own before its version 3, wl_output's from then on.
  void commit() {
    shown.state = pending;
    // Both sides must be positive: a first wl_output done with a 1920x1080 mode but no xdg-output
    // size yet leaves known false, and the callback runs all the same.
    shown.known = logical && pending.logical.width > 0 && pending.logical.height > 0;
    if (owner->changed_) owner->changed_();
  }
};

namespace {

using Entry = WaylandOutputs::Entry;

Entry& of(void* data) {
  return *static_cast<Entry*>(data);
}

void geometry(void* data, wl_output*, int32_t, int32_t, int32_t, int32_t, int32_t, const char*,
              const char*, int32_t transform) {
  of(data).pending.transform = std::uint32_t(transform);
}
void mode(void* data, wl_output*, uint32_t flags, int32_t width, int32_t height, int32_t) {
  // An output may tell several modes; only the one in use counts.
  if ((flags & WL_OUTPUT_MODE_CURRENT) == 0) return;
  of(data).pending.modeWidth = width;
  of(data).pending.modeHeight = height;
}
void outputDone(void* data, wl_output*) {
  of(data).commit();
}
void scale(void* data, wl_output*, int32_t factor) {
  of(data).pending.scale = factor;
}
void outputName(void*, wl_output*, const char*) {}
void outputDescription(void*, wl_output*, const char*) {}
constexpr wl_output_listener kOutputListener = {geometry, mode,       outputDone,
                                                scale,    outputName, outputDescription};

void logicalPosition(void* data, zxdg_output_v1*, int32_t x, int32_t y) {
  of(data).pending.logical.x = x;
  of(data).pending.logical.y = y;
}
void logicalSize(void* data, zxdg_output_v1*, int32_t width, int32_t height) {
  of(data).pending.logical.width = width;
  of(data).pending.logical.height = height;
  of(data).logical = true;
}
void xdgDone(void* data, zxdg_output_v1*) {
  of(data).commit();
}
void xdgName(void* data, zxdg_output_v1*, const char* name) {
  // The label goes straight to shown without waiting for a done: it is not part of State, so a
  // commit does not overwrite it.
  of(data).shown.label = name;
}
void xdgDescription(void*, zxdg_output_v1*, const char*) {}
constexpr zxdg_output_v1_listener kXdgListener = {logicalPosition, logicalSize, xdgDone, xdgName,
                                                  xdgDescription};

}  // namespace

// Out of line because the header only declares the manager's type, and the destroy request comes
// from the generated protocol header.
void WaylandOutputs::ManagerFree::operator()(zxdg_output_manager_v1* manager) const {
  zxdg_output_manager_v1_destroy(manager);
}

WaylandOutputs::WaylandOutputs(std::function<void()> changed) : changed_(std::move(changed)) {}
WaylandOutputs::~WaylandOutputs() = default;

bool WaylandOutputs::announced(wl_registry* registry, std::uint32_t name, const char* interface,
                               std::uint32_t version) {
  if (std::strcmp(interface, wl_output_interface.name) == 0) {
    Entry& e = entries_.emplace_back();
    e.owner = this;
    e.shown.name = name;
    // Version 2 tells the scale, and when a change is whole (done).
    e.output.reset(static_cast<wl_output*>(
        wl_registry_bind(registry, name, &wl_output_interface, std::min(version, 2u))));
    e.shown.output = e.output.get();
    wl_output_add_listener(e.output.get(), &kOutputListener, &e);
    // Does nothing yet if the manager was not announced; its arrival then goes through the
    // entries, so either order works.
    watch(e);
    return true;
  }
  if (std::strcmp(interface, zxdg_output_manager_v1_interface.name) == 0) {
    if (!manager_) {
      manager_.reset(static_cast<zxdg_output_manager_v1*>(wl_registry_bind(
          registry, name, &zxdg_output_manager_v1_interface, std::min(version, 3u))));
      for (Entry& e : entries_) watch(e);
    }
    return true;
  }
  return false;
}

void WaylandOutputs::removed(std::uint32_t name) {
  const auto before = entries_.size();
  // The name may be that of any global, so the callback runs only if an output went.
  entries_.remove_if([&](const Entry& e) { return e.shown.name == name; });
  if (entries_.size() != before && changed_) changed_();
}

void WaylandOutputs::watch(Entry& e) {
  if (!manager_ || e.xdg) return;
  e.xdg.reset(zxdg_output_manager_v1_get_xdg_output(manager_.get(), e.output.get()));
  zxdg_output_v1_add_listener(e.xdg.get(), &kXdgListener, &e);
}

const WaylandOutputs::Output* WaylandOutputs::agentOutput() const {
  // The two vectors grow together, so an index into one fits the other: with the second of three
  // outputs unknown, index 1 is the third output.
  std::vector<const Output*> known;
  std::vector<PixelBox> boxes;
  for (const Entry& e : entries_) {
    if (!e.shown.known) continue;
    known.push_back(&e.shown);
    boxes.push_back(e.shown.state.logical);
  }
  const auto chosen = originOutput(boxes);
  return chosen ? known[*chosen] : nullptr;
}

std::string WaylandOutputs::noAgentOutput() const {
  std::vector<PixelBox> boxes;
  for (const Entry& e : entries_) {
    // Unlike in agentOutput, an output that is not known still counts here, as an empty box, so
    // there is one box per output.
    boxes.push_back(e.shown.known ? e.shown.state.logical : PixelBox{});
  }
  return noOriginOutput(boxes);
}

const WaylandOutputs::Output* WaylandOutputs::find(std::uint32_t name) const {
  for (const Entry& e : entries_) {
    if (e.shown.name == name) return &e.shown;
  }
  return nullptr;
}

}  // namespace tolvin
