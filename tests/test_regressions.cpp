// Replays the inputs kept from fuzzing through the code paths the fuzzers
// drive: each must end with one of the defined exit codes and leave its
// results consistent (the sanitizer build also catches what crashes).
#include <gtest/gtest.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "../fuzz/fuzz_inputs.h"
#include "alloc_hook.h"
#include "support.h"

using namespace odesearch;

namespace fs = std::filesystem;

namespace {

/// The kept inputs of the harness `harness`, in name order.
std::vector<fs::path> kept_inputs(const std::string &harness)
{
    const fs::path folder = fs::path(TEST_DATA_DIR).parent_path().parent_path() / "fuzz" / "regressions" / harness;
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(folder, ec))
        if (entry.is_regular_file())
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

// The fuzzers fail an input that asks for more memory than this in one
// piece; refusing the allocation here shows the same fault without making
// the machine find the memory.
constexpr size_t MAX_ALLOCATION = size_t{2} << 30;

/// The fault `replay` reports for `input`, with an escaping exception as one.
std::string fault_of(const std::function<std::string(const std::string &)> &replay, const fs::path &input)
{
    refuse_allocations_above(MAX_ALLOCATION);
    try {
        return replay(read_file(input.string()));
    } catch (const std::exception &e) {
        return std::string("exception: ") + e.what();
    }
}

/// Makes `folder` the current folder for the object's lifetime.
class InFolder {
public:
    explicit InFolder(const std::string &folder) : previous_(fs::current_path()) { fs::current_path(folder); }
    ~InFolder() { fs::current_path(previous_); }
    InFolder(const InFolder &) = delete;
    InFolder &operator=(const InFolder &) = delete;

private:
    fs::path previous_;
};

/// A command line replayed in a fresh folder holding only the data file, as in the fuzzer.
std::string replay_command_line(const std::string &bytes)
{
    TempDir dir;
    InFolder in(dir.path());
    fuzz_inputs::write_data_file();
    return fuzz_inputs::run_command_line(bytes);
}

} // namespace

TEST(Regressions, DataFilesEndWithADefinedCode)
{
    const std::vector<fs::path> inputs = kept_inputs("data_file");
    ASSERT_FALSE(inputs.empty());
    for (const fs::path &input : inputs) {
        SCOPED_TRACE(input.filename().string());
        EXPECT_EQ(fault_of(fuzz_inputs::run_data_file, input), "");
    }
}

TEST(Regressions, CommandLinesEndWithADefinedCode)
{
    const std::vector<fs::path> inputs = kept_inputs("command_line");
    ASSERT_FALSE(inputs.empty());
    for (const fs::path &input : inputs) {
        SCOPED_TRACE(input.filename().string());
        EXPECT_EQ(fault_of(replay_command_line, input), "");
    }
}
