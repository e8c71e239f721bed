// The build's layering, read from the target graph CMake writes (target_graph.json): which library
// owns each header, what each target links, and the checks that the tree's #includes and the
// README's dependency table agree with it.
#pragma once

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace brimloft::layers {

struct Target {
    std::string name;
    bool library = false;
    std::vector<std::filesystem::path> sources;
    std::vector<std::filesystem::path> headerDirs;
    std::vector<std::string> links;
};

struct Graph {
    std::filesystem::path sourceRoot;
    std::map<std::string, Target> targets;
};

// Parses target_graph.json; throws std::runtime_error on a malformed file.
Graph parseGraph(const std::string& json);

// Every target this one links, directly or through others.
std::set<std::string> linkClosure(const Graph& graph, const std::string& target);

// One line per fault: a folder whose headers two libraries claim, and an #include "…" in a target's
// sources or headers that reaches a header of a library outside the target's link closure (or a
// header no library owns, outside the including file's own folder).
std::vector<std::string> includeViolations(const Graph& graph);

// One line per fault between the README's dependency table and the graph: a target of the tree
// (outside tests/, bench/ and tools/) missing from the table, a row whose links or folder differ
// from CMake's, and a link to a target that is not in a lower row.
std::vector<std::string> readmeViolations(const Graph& graph, const std::string& readme);

}  // namespace brimloft::layers
