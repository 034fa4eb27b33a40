#pragma once

namespace tolvin {

// Page zoom steps of the web window: additive, so that a run of steps in and the same run
// out come back to where they began, and bounded so that a page stays usable.
inline constexpr double kZoomStep = 0.1;
inline constexpr double kLargestZoom = 3.0;
inline constexpr double kSmallestZoom = 0.5;
inline constexpr double kActualSize = 1.0;

double zoomedIn(double zoom);
double zoomedOut(double zoom);

}  // namespace tolvin
