// Fuzzes the reader of the measured-data file.
#include <cstdio>
#include <cstdlib>

#include "fuzz_inputs.h"

using namespace odesearch;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Empty input still runs, as order 1 on an empty file.
    const std::string fault = fuzz_inputs::run_data_file(std::string(reinterpret_cast<const char *>(data), size));
    if (!fault.empty()) {
        std::fprintf(stderr, "read_data: %s\n", fault.c_str());
        // The abort makes libFuzzer report a crash and save the input.
        std::abort();
    }
    return 0;
}
