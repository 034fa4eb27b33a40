#include "web/page_zoom.h"

#include <algorithm>

namespace tolvin {

double zoomedIn(double zoom) {
  return std::min(zoom + kZoomStep, kLargestZoom);
}

double zoomedOut(double zoom) {
  return std::max(zoom - kZoomStep, kSmallestZoom);
}

}  // namespace tolvin
