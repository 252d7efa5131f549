// The path-search anchors' graph: Boost Graph's astar_search over a triangle mesh's adjacency,
// as the walk-box and path-search benchmarks measure it. A graph vertex stands for each edge
// shared by two open triangles (at the edge's midpoint); arcs join the shared edges of a triangle
// both ways, weighted by the midpoints' distance; two more vertices are the start and the goal,
// joined to their triangles' shared edges for one search; the straight-line distance to the goal
// is the heuristic. Triangles are located over plain arrays of corners and normals.
#pragma once

#include <algorithm>
#include <array>
#include <map>
#include <utility>
#include <vector>

#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/astar_search.hpp>

#include "Core/Math/Vector3.h"

namespace bench_boost {

class TriangleGraph {
public:
    using Graph = boost::adjacency_list<boost::vecS, boost::vecS, boost::directedS, boost::no_property,
                                        boost::property<boost::edge_weight_t, float>>;
    using Vertex = Graph::vertex_descriptor;

    Graph graph;
    std::vector<Vector3> points;            // per vertex
    std::vector<std::array<int, 3>> shared; // per triangle: its edges' vertices, -1 for none
    std::vector<Vector3> p0, p1, p2, normal; // per triangle, for locating
    int start = 0, goal = 0;
    std::vector<Vertex> parents;
    std::vector<float> distances;

    // `blocked` (empty: none) names triangles left out of the graph.
    TriangleGraph(const std::vector<Vector3> &verts, const std::vector<std::array<int, 3>> &tris,
                  const std::vector<bool> &blocked) {
        std::map<std::pair<int, int>, int> byVerts;
        shared.assign(tris.size(), {-1, -1, -1});
        for (size_t t = 0; t < tris.size(); ++t) {
            if (!blocked.empty() && blocked[t])
                continue;
            for (int k = 0; k < 3; ++k) {
                const int a = tris[t][size_t(k)], b = tris[t][size_t((k + 1) % 3)];
                const auto key = std::make_pair(std::min(a, b), std::max(a, b));
                auto it = byVerts.find(key);
                if (it == byVerts.end()) {
                    byVerts.emplace(key, -int(t) - 1); // first user, not shared yet
                } else if (it->second < 0) {
                    const int first = -it->second - 1;
                    const int id = int(points.size());
                    points.push_back((verts[size_t(a)] + verts[size_t(b)]) * 0.5f);
                    it->second = id;
                    for (int l = 0; l < 3; ++l) {
                        const int c = tris[size_t(first)][size_t(l)], d = tris[size_t(first)][size_t((l + 1) % 3)];
                        if (std::make_pair(std::min(c, d), std::max(c, d)) == key)
                            shared[size_t(first)][size_t(l)] = id;
                    }
                    shared[t][size_t(k)] = id;
                }
            }
        }
        start = int(points.size());
        goal = start + 1;
        points.resize(points.size() + 2);
        for (size_t v = 0; v < points.size(); ++v)
            boost::add_vertex(graph);
        auto weight = boost::get(boost::edge_weight, graph);
        for (const auto &edges : shared)
            for (int x : edges)
                for (int y : edges)
                    if (x >= 0 && y >= 0 && x != y)
                        boost::put(weight, boost::add_edge(Vertex(x), Vertex(y), graph).first,
                                   (points[size_t(x)] - points[size_t(y)]).Length());
        for (const auto &t : tris) {
            p0.push_back(verts[size_t(t[0])]);
            p1.push_back(verts[size_t(t[1])]);
            p2.push_back(verts[size_t(t[2])]);
            normal.push_back(Vector3::Cross(p1.back() - p0.back(), p2.back() - p0.back()).NormalizedOrSelf());
        }
        parents.resize(points.size());
        distances.resize(points.size());
    }

    // Whether p, projected onto triangle t's plane, lies inside it.
    bool Inside(size_t t, const Vector3 &p) const {
        const Vector3 &n = normal[t];
        const Vector3 q = p - n * Vector3::Dot(n, p - p0[t]);
        return Vector3::Dot(n, Vector3::Cross(p1[t] - p0[t], q - p0[t])) >= -0.00001f &&
               Vector3::Dot(n, Vector3::Cross(p2[t] - p1[t], q - p1[t])) >= -0.00001f &&
               Vector3::Dot(n, Vector3::Cross(p0[t] - p2[t], q - p2[t])) >= -0.00001f;
    }
    // The first triangle holding p by a loop over all of them; -1 for none.
    int LocateByLoop(const Vector3 &p) const {
        for (size_t t = 0; t < p0.size(); ++t)
            if (Inside(t, p))
                return int(t);
        return -1;
    }

    // One search from s in triangle S to e in triangle G (two different triangles): true when the
    // goal was reached (its route length is then distances[goal]). With `nearest`, the examined
    // vertex nearest e is kept there (the start when none came nearer).
    bool Run(const Vector3 &s, const Vector3 &e, int S, int G, Vertex *nearest = nullptr) {
        points[size_t(start)] = s;
        points[size_t(goal)] = e;
        auto weight = boost::get(boost::edge_weight, graph);
        for (int x : shared[size_t(S)])
            if (x >= 0)
                boost::put(weight, boost::add_edge(Vertex(start), Vertex(x), graph).first, (s - points[size_t(x)]).Length());
        for (int x : shared[size_t(G)])
            if (x >= 0)
                boost::put(weight, boost::add_edge(Vertex(x), Vertex(goal), graph).first, (points[size_t(x)] - e).Length());
        float nearestDistance = 1e30f;
        if (nearest != nullptr)
            *nearest = Vertex(start);
        bool found = false;
        try {
            Visitor visitor;
            visitor.target = Vertex(goal);
            visitor.points = &points;
            visitor.goal = e;
            visitor.nearest = nearest;
            visitor.nearestDistance = &nearestDistance;
            boost::astar_search(graph, Vertex(start), Heuristic(&points, e),
                                boost::visitor(visitor)
                                    .predecessor_map(boost::make_iterator_property_map(
                                        parents.begin(), boost::get(boost::vertex_index, graph)))
                                    .distance_map(boost::make_iterator_property_map(
                                        distances.begin(), boost::get(boost::vertex_index, graph))));
        } catch (const Found &) {
            found = true;
        }
        boost::clear_out_edges(Vertex(start), graph);
        for (int x : shared[size_t(G)])
            if (x >= 0)
                boost::remove_edge(Vertex(x), Vertex(goal), graph);
        return found;
    }

private:
    struct Found {};
    // Stops at the target; with `nearest`, keeps the examined vertex nearest the goal.
    struct Visitor : boost::default_astar_visitor {
        Vertex target = 0;
        const std::vector<Vector3> *points = nullptr;
        Vector3 goal;
        Vertex *nearest = nullptr;
        float *nearestDistance = nullptr;
        void examine_vertex(Vertex u, const Graph &) {
            if (u == target)
                throw Found();
            if (nearest == nullptr)
                return;
            const float d = ((*points)[u] - goal).Length();
            if (d <= *nearestDistance) {
                *nearestDistance = d;
                *nearest = u;
            }
        }
    };
    struct Heuristic : boost::astar_heuristic<Graph, float> {
        const std::vector<Vector3> *points;
        Vector3 goal;
        Heuristic(const std::vector<Vector3> *p, const Vector3 &g) : points(p), goal(g) {}
        float operator()(Vertex v) const { return ((*points)[v] - goal).Length(); }
    };
};

} // namespace bench_boost
