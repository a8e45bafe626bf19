// Replays a fuzz target's regression corpus through its libFuzzer entry point
// in an ordinary build, so every input that once failed keeps being tested.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

namespace fs = std::filesystem;

TEST(FuzzCorpusReplay, EveryCorpusInputHoldsTheTargetsInvariants)
{
    std::vector<fs::path> inputs;
    for (const auto& entry : fs::directory_iterator(ORV_CORPUS_DIR))
        if (entry.is_regular_file())
            inputs.push_back(entry.path());
    ASSERT_FALSE(inputs.empty()) << "no corpus in " << ORV_CORPUS_DIR;
    for (const fs::path& path : inputs) {
        std::ifstream in(path, std::ios::binary);
        const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        // A broken invariant aborts the process; the name tells which input it was.
        std::fprintf(stderr, "replaying %s\n", path.filename().c_str());
        EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0);
    }
}

}  // namespace
