// The resize band of a frameless window.

#include "shell/window_edges.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace parlivo::shell {
namespace {

TEST(WindowEdges, PointsMapToTheEdgeOrCornerUnderThem) {
    // A 200 × 100 window, a band of 5 and corners reaching 16 along each edge.
    constexpr EdgeBand band{.band = 5, .corner = 16};
    struct Case {
        double x;
        double y;
        Edge expected;
    };
    const std::vector<Case> cases = {
        {100, 50, Edge::none},         {5, 50, Edge::none},           {194, 50, Edge::none},
        {100, 5, Edge::none},          {100, 94, Edge::none},         {0, 50, Edge::left},
        {4.9, 50, Edge::left},         {199, 50, Edge::right},        {195, 50, Edge::right},
        {100, 0, Edge::top},           {100, 99, Edge::bottom},       {0, 0, Edge::top_left},
        {15, 2, Edge::top_left},       {2, 15, Edge::top_left},       {16, 2, Edge::top},
        {2, 16, Edge::left},           {199, 0, Edge::top_right},     {184, 1, Edge::top_right},
        {198, 15, Edge::top_right},    {0, 99, Edge::bottom_left},    {15, 97, Edge::bottom_left},
        {199, 99, Edge::bottom_right}, {184, 96, Edge::bottom_right}, {-1, 50, Edge::none},
        {200, 50, Edge::none},         {100, 100, Edge::none},        {10, 10, Edge::none},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(edge_at(c.x, c.y, 200, 100, band), c.expected) << c.x << "," << c.y;
    }
}

TEST(WindowEdges, ASmallWindowStillHasItsCorners) {
    // Smaller than two corners: every point of the band belongs to a corner.
    constexpr EdgeBand band{.band = 5, .corner = 16};
    EXPECT_EQ(edge_at(10, 0, 20, 20, band), Edge::top_left);
    EXPECT_EQ(edge_at(19, 10, 20, 20, band), Edge::top_right);
    EXPECT_EQ(edge_at(10, 10, 20, 20, band), Edge::none);
}

}  // namespace
}  // namespace parlivo::shell
