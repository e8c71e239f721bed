/*
 * Reads the JSON target graph CMake writes into a Graph, then checks two things against it: the
 * quoted #includes of the tree, and the dependency table in the README. parseGraph fills a map of
 * targets keyed by name, and linkClosure walks their links transitively. includeViolations first
 * maps each library's header folders and the .h files in them to that library. It then scans every
 * target's sources and owned headers, resolving each include and requiring that its owner be the
 * target itself or in its closure. readmeViolations parses the table, numbers its rows from the
 * top, and compares each row's links, folder and position with the graph. Both checks return one
 * message per fault, so an empty vector means agreement.
 */
#include "layers.h"

#include <fstream>
#include <optional>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace brimloft::layers {

namespace fs = std::filesystem;

// Every target entry needs all five keys, because `at` throws on a missing one. Any kind other
// than "library" (for example "executable") leaves `library` false, which keeps the target out of
// header ownership.
Graph parseGraph(const std::string& json) {
    const auto document = nlohmann::json::parse(json);
    Graph graph;
    graph.sourceRoot = document.at("sourceRoot").get<std::string>();
    for (const auto& entry : document.at("targets")) {
        Target target;
        target.name = entry.at("name").get<std::string>();
        target.library = entry.at("kind").get<std::string>() == "library";
        for (const auto& source : entry.at("sources")) target.sources.emplace_back(source.get<std::string>());
        for (const auto& dir : entry.at("headerDirs")) target.headerDirs.emplace_back(dir.get<std::string>());
        for (const auto& link : entry.at("links")) target.links.push_back(link.get<std::string>());
        // A second target with a name already in the map is not added, because emplace leaves the
        // first one in place.
        graph.targets.emplace(target.name, std::move(target));
    }
    return graph;
}

// Depth-first walk with an explicit stack. `seen` is both the result and the visited set, so a
// cycle of links ends the walk. The start target is left out unless some link leads back to it.
// For example, screen → store → low gives {store, low}.
std::set<std::string> linkClosure(const Graph& graph, const std::string& target) {
    std::set<std::string> seen;
    std::vector<std::string> pending{target};
    while (!pending.empty()) {
        const auto name = pending.back();
        pending.pop_back();
        const auto found = graph.targets.find(name);
        // A link that names no target in the graph still goes into the result, but the walk stops
        // there.
        if (found == graph.targets.end()) continue;
        for (const auto& link : found->second.links) {
            if (seen.insert(link).second) pending.push_back(link);
        }
    }
    return seen;
}

namespace {

// Purely lexical, with no disk access. generic_string uses forward slashes, so messages and README
// folders read the same on every platform.
std::string relative(const Graph& graph, const fs::path& path) {
    return path.lexically_relative(graph.sourceRoot).generic_string();
}

// Only ".h" files in a header folder become owned by a library.
bool isHeader(const fs::path& path) { return path.extension() == ".h"; }

// Angle-bracket includes are ignored. A file that cannot be opened yields no includes, because the
// first getline fails.
std::vector<std::string> quotedIncludes(const fs::path& file) {
    // Static so the regex is compiled once. Group 1 is the path between the quotes.
    static const std::regex pattern(R"re(^\s*#\s*include\s*"([^"]+)")re");
    std::ifstream in(file);
    std::vector<std::string> includes;
    std::string line;
    while (std::getline(in, line)) {
        std::smatch match;
        if (std::regex_search(line, match, pattern)) includes.push_back(match[1]);
    }
    return includes;
}

// The header an include names, as the compiler would find it: through an include root (whose
// paths are the tree's own), or beside the including file. None for generated files (.moc).
std::optional<fs::path> resolve(const Graph& graph, const fs::path& from, const std::string& include) {
    // The folder of the including file is tried before the source root, and the first regular file
    // found wins. The error_code overload makes a missing path count as "not a file" instead of
    // throwing.
    for (const auto& candidate : {from.parent_path() / include, graph.sourceRoot / include}) {
        std::error_code error;
        // Normalising folds "..", so "low/../feature/store.h" becomes the same key that
        // headerOwner holds for feature/store.h.
        if (fs::is_regular_file(candidate, error)) return candidate.lexically_normal();
    }
    return std::nullopt;
}

}  // namespace

std::vector<std::string> includeViolations(const Graph& graph) {
    std::vector<std::string> faults;
    // folderOwner catches a folder claimed twice. headerOwner maps each owned header to its
    // library, and drives the second pass.
    std::map<fs::path, std::string> folderOwner;
    std::map<fs::path, std::string> headerOwner;
    for (const auto& [name, target] : graph.targets) {
        if (!target.library) continue;
        for (const auto& dir : target.headerDirs) {
            // Targets are visited in name order, so when two libraries share a folder, the
            // alphabetically first keeps its headers. The second is reported and its copy of the
            // folder is not scanned.
            const auto [place, added] = folderOwner.emplace(dir, name);
            if (!added) {
                faults.push_back("folder " + relative(graph, dir) + " holds the libraries " + place->second +
                                 " and " + name);
                continue;
            }
            std::error_code error;
            // Not recursive: feature/ui/screen.h is not owned by a library whose header folder is
            // feature. A missing folder yields no entries instead of throwing.
            for (const auto& entry : fs::directory_iterator(dir, error)) {
                if (isHeader(entry.path())) headerOwner[entry.path().lexically_normal()] = name;
            }
        }
    }

    for (const auto& [name, target] : graph.targets) {
        // Each target checks its own headers as well as its sources, against its own closure.
        const auto closure = linkClosure(graph, name);
        // The set removes a file that is both listed as a source and owned as a header.
        std::set<fs::path> files(target.sources.begin(), target.sources.end());
        for (const auto& [header, owner] : headerOwner) {
            if (owner == name) files.insert(header);
        }
        for (const auto& file : files) {
            for (const auto& include : quotedIncludes(file)) {
                const auto header = resolve(graph, file, include);
                // Includes that resolve to no file on disk, such as generated ones, are skipped.
                if (!header) continue;
                const auto owner = headerOwner.find(*header);
                const auto where = relative(graph, file) + " (" + name + ") includes \"" + include + "\"";
                if (owner == headerOwner.end()) {
                    // A header no library owns may only be included from its own folder. For
                    // example, tests/feature/store_test.cpp may include "fixture.h", but
                    // feature/ui/screen.cpp may not include tests/feature/fixture.h.
                    if (header->parent_path() != file.parent_path().lexically_normal()) {
                        faults.push_back(where + ", a header of no library outside its own folder");
                    }
                    continue;
                }
                // Including one's own headers is always allowed. Anything else must belong to a
                // library somewhere in the transitive links.
                if (owner->second != name && !closure.contains(owner->second)) {
                    faults.push_back(where + " of " + owner->second + ", which it does not link");
                }
            }
        }
    }
    return faults;
}

namespace {

// `row` is the Row label, carried down through blank cells. `target` and `folder` are the first
// backticked name in their cells, and `links` holds every backticked name in its cell.
struct ReadmeRow {
    std::string row;
    std::string target;
    std::string folder;
    std::set<std::string> links;
};

// A cell without backticks, such as "—", yields nothing, which reads as no links.
std::vector<std::string> backticked(const std::string& cell) {
    static const std::regex pattern("`([^`]+)`");
    std::vector<std::string> names;
    for (auto it = std::sregex_iterator(cell.begin(), cell.end(), pattern); it != std::sregex_iterator(); ++it) {
        names.push_back((*it)[1]);
    }
    return names;
}

// Drops the leading '|' and splits on the rest. The trailing '|' gives no extra cell, so "| Row |
// Target | Folder | Links |" yields exactly four. Only spaces are trimmed.
std::vector<std::string> cells(const std::string& line) {
    std::vector<std::string> out;
    std::stringstream in(line.substr(1));
    std::string cell;
    while (std::getline(in, cell, '|')) {
        const auto first = cell.find_first_not_of(' ');
        const auto last = cell.find_last_not_of(' ');
        out.push_back(first == std::string::npos ? "" : cell.substr(first, last - first + 1));
    }
    return out;
}

// The rows of the table under "## Dependency graph" whose header is | Row | Target | Folder | Links |.
// A blank Row cell continues the row above.
std::vector<ReadmeRow> readmeRows(const std::string& readme) {
    std::vector<ReadmeRow> rows;
    std::stringstream in(readme);
    std::string line;
    bool inSection = false;
    bool inTable = false;
    std::string currentRow;
    while (std::getline(in, line)) {
        // Any "## " heading leaves the section unless it is exactly "## Dependency graph", and it
        // also ends any table.
        if (line.rfind("## ", 0) == 0) {
            inSection = line == "## Dependency graph";
            inTable = false;
            continue;
        }
        // Blank lines before the table are skipped. The first non-table line after the header row
        // ends parsing, so only the first table counts.
        if (!inSection || line.empty() || line[0] != '|') {
            if (inTable) break;
            continue;
        }
        const auto row = cells(line);
        if (row.size() < 4) continue;
        // Rows before this header row are ignored because inTable is still false.
        if (row[0] == "Row" && row[1] == "Target") {
            inTable = true;
            continue;
        }
        // The "|---|" separator row is skipped.
        if (!inTable || row[0].rfind("---", 0) == 0) continue;
        if (!row[0].empty()) currentRow = row[0];
        const auto target = backticked(row[1]);
        const auto folder = backticked(row[2]);
        const auto links = backticked(row[3]);
        rows.push_back({currentRow, target.empty() ? "" : target.front(), folder.empty() ? "" : folder.front(),
                        {links.begin(), links.end()}});
    }
    return rows;
}

bool outsideProduct(const Graph& graph, const Target& target) {
    for (const auto& source : target.sources) {
        const auto path = relative(graph, source);
        for (const auto* prefix : {"tests/", "bench/", "tools/"}) {
            if (path.rfind(prefix, 0) == 0) return true;
        }
    }
    return false;
}

}  // namespace

std::vector<std::string> readmeViolations(const Graph& graph, const std::string& readme) {
    std::vector<std::string> faults;
    const auto rows = readmeRows(readme);
    if (rows.empty()) return {"the README has no | Row | Target | Folder | Links | table under ## Dependency graph"};

    // Levels count distinct Row labels from 1, in order, and a run of rows with the same label
    // shares one level. For example, stores(1), blank, base(2) puts the blank row's target at
    // level 1 as well.
    std::map<std::string, std::size_t> level;  // a higher row has a smaller number
    std::vector<std::string> rowNames;
    for (const auto& row : rows) {
        if (rowNames.empty() || rowNames.back() != row.row) rowNames.push_back(row.row);
        // A target listed twice keeps the level of its first row.
        if (!level.emplace(row.target, rowNames.size()).second) {
            faults.push_back("`" + row.target + "` stands in the table twice");
        }
    }
    for (const auto& [name, target] : graph.targets) {
        // Targets whose sources lie under tests/, bench/ or tools/ may be left out of the table. A
        // target with no sources must still appear.
        if (!outsideProduct(graph, target) && !level.contains(name)) {
            faults.push_back("`" + name + "` is missing from the README's table");
        }
    }
    for (const auto& row : rows) {
        const auto found = graph.targets.find(row.target);
        if (found == graph.targets.end()) {
            faults.push_back("`" + row.target + "` in the README is no target of the build");
            continue;
        }
        const auto& target = found->second;
        // Links are compared as sets, so their order and any repeats do not matter. The message
        // quotes CMake's links.
        const std::set<std::string> links(target.links.begin(), target.links.end());
        if (links != row.links) {
            std::string actual;
            for (const auto& link : links) actual += " `" + link + "`";
            faults.push_back("`" + row.target + "` links" + (actual.empty() ? " nothing" : actual) +
                             " in CMake, not what the README says");
        }
        // The expected folder is the first source's folder, relative to the root, with a trailing
        // "/". A target with no sources expects an empty Folder cell.
        const auto folder = target.sources.empty()
                                ? std::string()
                                : relative(graph, target.sources.front().parent_path()) + "/";
        if (folder != row.folder) {
            faults.push_back("`" + row.target + "` sits in `" + folder + "`, not `" + row.folder + "`");
        }
        for (const auto& link : links) {
            const auto linked = level.find(link);
            // A link to a target in the same row or a higher one is a fault. Links to targets
            // missing from the table are not checked for order.
            if (linked != level.end() && linked->second <= level[row.target]) {
                faults.push_back("`" + row.target + "` links `" + link + "`, which is not in a lower row");
            }
        }
    }
    return faults;
}

}  // namespace brimloft::layers
