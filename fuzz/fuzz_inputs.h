// How the fuzzers turn their bytes into inputs of odesearch and what they
// check of the result. The regression tests replay kept inputs through the
// same functions, so a kept input means the same thing in both places.
#ifndef ODESEARCH_FUZZ_INPUTS_H
#define ODESEARCH_FUZZ_INPUTS_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "app/driver.h"
#include "io/data_file.h"
#include "io/sample_times.h"
#include "scoring/integration.h"

namespace fuzz_inputs {

using namespace odesearch;

/// The data file that every command line finds in its working folder.
inline constexpr const char *DATA_FILE = "data.dat";

/// Arguments after the program name beyond this are dropped: the scanner
/// treats every option alike, so more only slow the fuzzer down.
inline constexpr size_t MAX_ARGS = 64;

/// Writes DATA_FILE, a short valid file of order 1 or 2, into the current folder.
inline void write_data_file()
{
    std::ofstream(DATA_FILE, std::ios::binary) << "0.00000e+00 0.00000e+00 1.00000e+00\n"
                                                  "1.00000e-01\t9.79780e-02 \n"
                                                  "2.00000e-01\t1.84117e-01 \n"
                                                  "3.00000e-01\t2.47981e-01 \n"
                                                  "4.00000e-01\t2.81785e-01 \n";
}

/// Whether `rc` is one of `codes`.
inline bool is_one_of(int rc, std::initializer_list<int> codes)
{
    return std::find(codes.begin(), codes.end(), rc) != codes.end();
}

/// Whether every value of `values` is finite.
inline bool all_finite(const std::vector<double> &values)
{
    return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

/// Empty when a result of read_data for order `rad` keeps its contract,
/// else what it broke.
inline std::string data_fault(int rc, int rad, const MeasuredData &data)
{
    if (!is_one_of(rc, {0, EXIT_BAD_INITIAL, EXIT_BAD_SAMPLE, EXIT_NO_SAMPLES}))
        return "unexpected exit code " + std::to_string(rc);
    if (rc != 0)
        return data.y_poc.empty() && data.t_dane.empty() && data.y_dane.empty() ? ""
                                                                                 : "data left after a failure";
    if (data.y_poc.size() != static_cast<size_t>(rad))
        return "y_poc does not hold one value per order";
    if (data.t_dane.size() != data.y_dane.size() || data.t_dane.size() < 2)
        return "t_dane and y_dane differ in length or hold no sample";
    if (data.y_dane[0] != data.y_poc[0])
        return "the first value is not y(0)";
    if (!all_finite(data.y_poc) || !all_finite(data.t_dane) || !all_finite(data.y_dane))
        return "a value that is not finite";
    if (!(data.t_dane[1] > data.t_dane[0]))
        return "the first sample time is not after the initial time";
    if (!on_step_grid(data.t_dane))
        for (size_t k = 2; k < data.t_dane.size(); k++)
            if (!(data.t_dane[k] > data.t_dane[k - 1]))
                return "times off the grid that do not rise";
    return "";
}

/// y^(n) = -y, whose integration must reach every sample of data that was read.
inline int decaying(double, const double y[], double f[], void *params)
{
    const size_t n = *static_cast<const size_t *>(params);
    for (size_t i = 0; i + 1 < n; i++)
        f[i] = y[i + 1];
    f[n - 1] = -y[0];
    return 0;
}

/// Empty when the integration of the read `data` lands on every sample.
inline std::string integration_fault(const MeasuredData &data)
{
    size_t n = data.y_poc.size();
    gsl_odeiv_system sys = {decaying, nullptr, n, &n};
    std::vector<double> y_res;
    integrate_rk4(sys, data.t_dane, data.y_poc.data(), y_res);
    return y_res.size() >= data.y_dane.size() ? "" : "the integration does not reach every sample";
}

/// How the first byte of a data file's input reads it: 'A' ... 'D' with -i,
/// 'a' ... 'd' with the time in the second column of a table (-y 1), any
/// other byte as it is.
inline DataChoices choices_of(unsigned char first)
{
    if (first >= 'A' && first <= 'D')
        return {"", "", true};
    if (first >= 'a' && first <= 'd')
        return {"", "1", false};
    return {};
}

/// Feeds `bytes` to read_data: the first byte names the order (the digits
/// 1 ... 4 name their own, as do the letters of choices_of, any other byte
/// wraps into that range) and the choices, the rest is the file. Returns
/// data_fault of the result, a missing error message, or integration_fault.
inline std::string run_data_file(const std::string &bytes)
{
    const unsigned char first = bytes.empty() ? '1' : static_cast<unsigned char>(bytes[0]);
    const int rad = (first + 3) % 4 + 1;
    std::istringstream in(bytes.empty() ? "" : bytes.substr(1));
    std::ostringstream err;
    MeasuredData data;
    const int rc = read_data(in, "data", rad, data, err, choices_of(first));
    if (rc != 0 && err.str().empty())
        return "failure without a message";
    const std::string fault = data_fault(rc, rad, data);
    return fault.empty() && rc == 0 ? integration_fault(data) : fault;
}

/// The arguments after the program name: the pieces between NUL bytes (a NUL
/// at the end only closes the last piece), at most MAX_ARGS of them. Every '/'
/// becomes '_', so that the files named stay inside the working folder.
inline std::vector<std::string> decode_arguments(const std::string &bytes)
{
    std::vector<std::string> args;
    size_t start = 0;
    while (start < bytes.size() && args.size() < MAX_ARGS) {
        size_t end = bytes.find('\0', start);
        if (end == std::string::npos)
            end = bytes.size();
        std::string arg = bytes.substr(start, end - start);
        std::replace(arg.begin(), arg.end(), '/', '_');
        args.push_back(arg);
        start = end + 1;
    }
    return args;
}

/// Empty when a result of prepare_run keeps its contract, else what it broke.
inline std::string run_fault(int rc, const RunParams &p, const RunOutputs &outputs, const MeasuredData &data)
{
    if (!is_one_of(rc, {0, EXIT_USAGE, EXIT_BAD_ORDER, EXIT_NO_FILE, EXIT_BAD_INITIAL, EXIT_BAD_SAMPLE,
                        EXIT_NO_SAMPLES}))
        return "unexpected exit code " + std::to_string(rc);
    if (rc != 0)
        return outputs.log == nullptr ? "" : "log opened in a run that failed";
    if (outputs.log == nullptr && !p.log_file.empty() && !outputs.lost)
        return "a log that was asked for is neither open nor reported";
    if (p.rad < 1 || p.depth < 1)
        return "order or depth below 1";
    if (p.popul_size < 2 || p.popul_size % 2 != 0)
        return "generation size not even and at least 2";
    if (p.threads < 0)
        return "negative thread count";
    return data_fault(rc, p.rad, data);
}

/// The whole content of the file `name` ("" when it cannot be read).
inline std::string file_content(const char *name)
{
    std::ifstream in(name, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

/// Runs prepare_run on "odesearch" and decode_arguments(bytes) in the current
/// folder and closes the log it opened. Returns run_fault of the result, or
/// that the data file was changed.
inline std::string run_command_line(const std::string &bytes)
{
    const std::string data_before = file_content(DATA_FILE);
    std::vector<std::string> args = decode_arguments(bytes);
    args.insert(args.begin(), "odesearch");
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    RunParams p;
    MeasuredData data;
    RunOutputs outputs;
    const int rc = prepare_run(static_cast<int>(args.size()), argv.data(), p, data, outputs);
    const std::string fault = run_fault(rc, p, outputs, data);
    // A log that is standard output or error is that stream, never closed here.
    if (outputs.log != nullptr && outputs.log != stdout && outputs.log != stderr)
        std::fclose(outputs.log);
    if (fault.empty() && file_content(DATA_FILE) != data_before)
        return "the data file was changed";
    return fault;
}

} // namespace fuzz_inputs

#endif
