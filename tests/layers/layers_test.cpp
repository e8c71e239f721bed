// The tree's layering as the build defines it: no #include reaches a library its target does not
// link, no folder holds two libraries, and the README's dependency table is CMake's graph.
#include <gtest/gtest.h>

#include <fstream>

#include "base/files.h"
#include "layers.h"
#include "tests/support/temp_folder.h"

namespace brimloft::layers {
namespace {

namespace fs = std::filesystem;

// Ends each fault with a newline, so an empty list compares as "" and a failure prints every
// fault.
std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
}

// Reads the real build's graph from the file named by BRIMLOFT_TARGET_GRAPH.
Graph buildGraph() { return parseGraph(readFile(BRIMLOFT_TARGET_GRAPH)); }

// The two assertions keep an empty or wrong graph from passing with no faults.
TEST(Layers, EveryIncludeStaysInsideItsTargetsLinks) {
    const auto graph = buildGraph();
    ASSERT_TRUE(graph.targets.contains("application"));
    ASSERT_TRUE(graph.targets.contains("recording_ui"));
    EXPECT_EQ(joined(includeViolations(graph)), "");
}

TEST(Layers, ReadmeTableIsTheBuildsGraph) {
    EXPECT_EQ(joined(readmeViolations(buildGraph(), readFile(BRIMLOFT_README))), "");
}

// A small tree of three libraries and a program, to show what the checks catch.
class LayersFixture : public ::testing::Test {
  protected:
    // Every header includes only downward. store_test includes a fixture.h that no library owns,
    // which is allowed because it sits in the same folder.
    void SetUp() override {
        write("low/low.h", "#pragma once\n");
        write("low/low.cpp", "#include \"low/low.h\"\n");
        write("feature/store.h", "#pragma once\n#include \"low/low.h\"\n");
        write("feature/store.cpp", "#include \"feature/store.h\"\n");
        write("feature/ui/screen.h", "#pragma once\n#include \"feature/store.h\"\n");
        write("feature/ui/screen.cpp", "#include \"feature/ui/screen.h\"\n");
        write("tests/feature/fixture.h", "#pragma once\n");
        write("tests/feature/store_test.cpp", "#include \"fixture.h\"\n#include \"feature/store.h\"\n");
    }

    void write(const std::string& name, const std::string& text) {
        const auto path = fs::path(_folder.path()) / name;
        fs::create_directories(path.parent_path());
        // ofstream truncates, so writing a file again replaces what it held.
        std::ofstream(path) << text;
    }

    // Builds the JSON from the temp folder's absolute paths. Screen's header folder comes from
    // _screenHeaders, so a test can point it somewhere else.
    Graph graph() const {
        const fs::path root = _folder.path();
        const auto path = [&](const char* name) { return "\"" + (root / name).string() + "\""; };
        return parseGraph(R"({"sourceRoot":")" + root.string() + R"(","targets":[
{"name":"low","kind":"library","sources":[)" + path("low/low.cpp") + R"(],
 "headerDirs":[)" + path("low") + R"(],"links":[]},
{"name":"store","kind":"library","sources":[)" + path("feature/store.cpp") + R"(],
 "headerDirs":[)" + path("feature") + R"(],"links":["low"]},
{"name":"screen","kind":"library","sources":[)" + path("feature/ui/screen.cpp") + R"(],
 "headerDirs":[)" + path(_screenHeaders) + R"(],"links":["store"]},
{"name":"store_test","kind":"executable","sources":[)" + path("tests/feature/store_test.cpp") + R"(],
 "headerDirs":[],"links":["store"]}]})");
    }

    test::TempFolder _folder;
    const char* _screenHeaders = "feature/ui";
};

// screen links only store, and low comes through store.
TEST_F(LayersFixture, ASoundTreeHasNoFault) {
    EXPECT_EQ(joined(includeViolations(graph())), "");
    EXPECT_EQ(linkClosure(graph(), "screen"), (std::set<std::string>{"store", "low"}));
}

TEST_F(LayersFixture, WrongWayIncludesAreFound) {
    struct Case {
        const char* file;
        const char* text;
        const char* fault;
    };
    const Case cases[] = {
        // A store that reaches up into its own feature's screen, in a subfolder of its own folder.
        {"feature/store.cpp", "#include \"feature/ui/screen.h\"\n",
         "feature/store.cpp (store) includes \"feature/ui/screen.h\" of screen, which it does not link\n"},
        // The same through a path relative to the including file.
        {"low/low.h", "#include \"../feature/store.h\"\n",
         "low/low.h (low) includes \"../feature/store.h\" of store, which it does not link\n"},
        // A test that borrows another folder's loose header.
        {"feature/ui/screen.cpp", "#include \"tests/feature/fixture.h\"\n",
         "feature/ui/screen.cpp (screen) includes \"tests/feature/fixture.h\", a header of no library outside "
         "its own folder\n"},
    };
    // Calling SetUp again restores every file before each case, so each case differs from the
    // sound tree by its one rewritten file only.
    for (const auto& c : cases) {
        SetUp();
        write(c.file, c.text);
        EXPECT_EQ(joined(includeViolations(graph())), c.fault) << c.file;
    }
}

TEST_F(LayersFixture, TwoLibrariesInOneFolderAreAFault) {
    // screen now claims feature alongside store. "screen" sorts first, so it keeps the headers and
    // the message names it first.
    _screenHeaders = "feature";
    EXPECT_NE(joined(includeViolations(graph())).find("folder feature holds the libraries"), std::string::npos);
}

TEST_F(LayersFixture, ReadmeDriftIsFound) {
    const std::string header = "## Dependency graph\n\n| Row | Target | Folder | Links |\n|---|---|---|---|\n";
    struct Case {
        std::string table;
        std::string faults;
    };
    const Case cases[] = {
        {"| screens | `screen` | `feature/ui/` | `store` |\n| stores | `store` | `feature/` | `low` |\n"
         "| base | `low` | `low/` | — |\n",
         ""},
        {"| screens | `screen` | `feature/ui/` | `store` `low` |\n| stores | `store` | `feature/` | `low` |\n"
         "| base | `low` | `low/` | — |\n",
         "`screen` links `store` in CMake, not what the README says\n"},
        {"| stores | `store` | `feature/` | `low` |\n| | `screen` | `feature/ui/` | `store` |\n"
         "| base | `low` | `low/` | — |\n",
         "`screen` links `store`, which is not in a lower row\n"},
        {"| screens | `screen` | `feature/` | `store` |\n| base | `low` | `low/` | — |\n",
         "`store` is missing from the README's table\n`screen` sits in `feature/ui/`, not `feature/`\n"},
    };
    // The "## Next" heading closes the section after the table. In the last case, the
    // missing-target fault comes before the row faults because the graph is checked first.
    for (const auto& c : cases) {
        EXPECT_EQ(joined(readmeViolations(graph(), header + c.table + "\n## Next\n")), c.faults) << c.table;
    }
}

}  // namespace
}  // namespace brimloft::layers
