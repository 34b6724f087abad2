#pragma once

// Where a frameless window can be resized from: a band along its edges, with the corners
// reaching further along the edges so they are easy to grab.

namespace parlivo::shell {

enum class Edge { none, left, right, top, bottom, top_left, top_right, bottom_left, bottom_right };

struct EdgeBand {
    double band = 0;    // thickness of the band along each edge
    double corner = 0;  // how far a corner reaches along its two edges
};

// Logical pixels, at a scale of 1. Large enough for a mouse, small enough to leave the page's
// own controls near an edge alone.
inline constexpr EdgeBand k_resize_band{.band = 5, .corner = 16};

// The edge under a point of a window of the given size (all in one unit, the window's top-left
// corner at 0,0); none inside the band's inner rectangle or outside the window.
constexpr Edge edge_at(double x, double y, double width, double height, EdgeBand band) {
    if (x < 0 || y < 0 || x >= width || y >= height) {
        return Edge::none;
    }
    const bool left = x < band.band;
    const bool right = x >= width - band.band;
    const bool top = y < band.band;
    const bool bottom = y >= height - band.band;
    const bool near_left = x < band.corner;
    const bool near_right = x >= width - band.corner;
    const bool near_top = y < band.corner;
    const bool near_bottom = y >= height - band.corner;
    if ((top && near_left) || (left && near_top)) {
        return Edge::top_left;
    }
    if ((top && near_right) || (right && near_top)) {
        return Edge::top_right;
    }
    if ((bottom && near_left) || (left && near_bottom)) {
        return Edge::bottom_left;
    }
    if ((bottom && near_right) || (right && near_bottom)) {
        return Edge::bottom_right;
    }
    if (left) {
        return Edge::left;
    }
    if (right) {
        return Edge::right;
    }
    if (top) {
        return Edge::top;
    }
    if (bottom) {
        return Edge::bottom;
    }
    return Edge::none;
}

}  // namespace parlivo::shell
