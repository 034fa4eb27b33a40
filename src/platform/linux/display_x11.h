#pragma once

#include <memory>

#include "platform/display.h"
#include "platform/linux/x_connection.h"

namespace tolvin {

class Sleeper;

// Input through XTest, the screen through XRandR and MIT-SHM on one X connection. Use from
// one thread (the poll thread).
class X11Display final : public Display {
 public:
  X11Display(std::shared_ptr<XConnection> connection, Sleeper& sleeper);
  ~X11Display() override;

  void postMouse(const MouseEvent& event) override;
  void postKey(const KeyEvent& event) override;
  void postText(std::string_view utf8) override;
  void endText() override;
  void postScroll(int verticalLines, int horizontalLines) override;
  Point pointer() override;
  std::optional<Rect> frame() override;
  std::optional<Rect> visibleFrame() override;
  const Pixels* grab() override;

 private:
  struct SharedImage;
  struct PixelBox {
    int x, y, width, height;
  };

  std::optional<PixelBox> primaryOutput();
  void pressModifiers(std::uint64_t flags, bool down);
  KeyCode bind(unsigned long keysym);

  std::shared_ptr<XConnection> x_;
  Sleeper& sleeper_;
  const double factor_;
  std::unique_ptr<SharedImage> shm_;
  Pixels pixels_;  // the last grab
  // Keycodes without symbols, lent to characters the keyboard lacks, least recently used
  // first; and those bound now.
  std::vector<KeyCode> spare_;
  bool spareKnown_ = false;
  std::vector<std::pair<KeyCode, unsigned long>> bound_;
};

// Stands in when there is no X display: posts nothing and sees no screen.
class NoDisplay final : public Display {
 public:
  void postMouse(const MouseEvent&) override {}
  void postKey(const KeyEvent&) override {}
  void postText(std::string_view) override {}
  void endText() override {}
  void postScroll(int, int) override {}
  Point pointer() override { return {}; }
  std::optional<Rect> frame() override { return std::nullopt; }
  std::optional<Rect> visibleFrame() override { return std::nullopt; }
  const Pixels* grab() override { return nullptr; }
};

}  // namespace tolvin
