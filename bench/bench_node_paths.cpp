// Path resolution cost: MIDI assignments and editor bindings resolve paths like
// "./patch/Plexo/D1_Drawbar" whenever they are (re)built.
#include "framework/Node.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

static void BM_ResolveNodePath(benchmark::State& state)
{
    const int siblings = static_cast<int>(state.range(0));
    vesk::Node root;
    auto patch = std::make_unique<vesk::Node>(&root);
    patch->setName("patch");
    // Declared after the patch node, so the children are destroyed before their parent.
    std::vector<std::unique_ptr<vesk::Node>> parts;
    for (int i = 0; i < siblings; ++i) {
        parts.push_back(std::make_unique<vesk::Node>(patch.get()));
        parts.back()->setName("Part" + std::to_string(i));
    }
    // Names the last child added, the one a front-to-back search reaches last: with 64 siblings
    // the path is "./patch/Part63". It is built outside the loop, so only the resolution is timed.
    const std::string path = "./patch/Part" + std::to_string(siblings - 1);
    vesk::INode* start = &root;
    for (auto _ : state)
        benchmark::DoNotOptimize(vesk::resolveNodePath(start, path));
}
BENCHMARK(BM_ResolveNodePath)->Arg(4)->Arg(64);
