// Fuzzes everything before the search: the command line, the data file and
// the parameter block. The runs share a private folder, which holds only the
// data file between runs, so that -l cannot pile up files.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "fuzz_inputs.h"

using namespace odesearch;

namespace fs = std::filesystem;

namespace {

fs::path work_folder;

void remove_work_folder()
{
    std::error_code ec;
    fs::remove_all(work_folder, ec);
}

/// Removes what the last run created and restores the data file it may have overwritten.
void reset_work_folder()
{
    for (const auto &entry : fs::directory_iterator(work_folder))
        fs::remove_all(entry.path());
    fuzz_inputs::write_data_file();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // Under TMPDIR, so that a run which dies leaves its folder where its caller cleans up.
    std::string name = (fs::temp_directory_path() / "fuzz_command_line.XXXXXX").string();
    if (mkdtemp(name.data()) == nullptr || chdir(name.c_str()) != 0) {
        std::perror("fuzz_command_line: working folder");
        std::exit(1);
    }
    work_folder = name;
    std::atexit(remove_work_folder);
    fuzz_inputs::write_data_file();
    // The parameter block of every run would bury the fuzzer's own log.
    if (std::freopen("/dev/null", "w", stdout) == nullptr)
        std::exit(1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string fault =
        fuzz_inputs::run_command_line(std::string(reinterpret_cast<const char *>(data), size));
    if (!fault.empty()) {
        std::fprintf(stderr, "prepare_run: %s\n", fault.c_str());
        std::abort();
    }
    reset_work_folder();
    return 0;
}
