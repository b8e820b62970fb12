// Outputs that cannot be written: every one is reported once, the run
// finishes what it can and ends with -9, and a file that is replaced (-o, -g)
// is either complete or left as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/options.h"
#include "app/result_files.h"
#include "support.h"

using namespace odesearch;

#ifdef __linux__
#include <sys/mount.h>
#endif

namespace fs = std::filesystem;

namespace {

/// A tmpfs of 256 KiB mounted on a folder of its own and filled up after an
/// old file "old.txt" was written; mounted() is false where no file system can
/// be mounted (without the right to).
class FullFileSystem {
public:
    FullFileSystem() : mount_point_(dir_.file("full"))
    {
        fs::create_directory(mount_point_);
#ifdef __linux__
        mounted_ = mount("tmpfs", mount_point_.c_str(), "tmpfs", 0, "size=256k") == 0;
#endif
        if (!mounted_)
            return;
        write_file(file("old.txt"), "old\n");
        std::FILE *filler = std::fopen(file("filler").c_str(), "wb");
        const std::string block(4096, 'x');
        while (filler != nullptr && std::fwrite(block.data(), 1, block.size(), filler) == block.size() &&
               std::fflush(filler) == 0) {
        }
        if (filler != nullptr)
            std::fclose(filler);
    }
    ~FullFileSystem()
    {
#ifdef __linux__
        if (mounted_)
            umount2(mount_point_.c_str(), MNT_DETACH);
#endif
    }
    FullFileSystem(const FullFileSystem &) = delete;
    FullFileSystem &operator=(const FullFileSystem &) = delete;

    bool mounted() const { return mounted_; }
    std::string file(const std::string &name) const { return mount_point_ + "/" + name; }
    /// The names in the file system.
    std::vector<std::string> names() const
    {
        std::vector<std::string> found;
        for (const auto &entry : fs::directory_iterator(mount_point_))
            found.push_back(entry.path().filename().string());
        std::sort(found.begin(), found.end());
        return found;
    }

private:
    TempDir dir_;
    std::string mount_point_;
    bool mounted_ = false;
};

/// One output pointed at a target that cannot take it.
struct OutputCase {
    std::string name;
    std::string program;
    /// The arguments; "TARGET" stands for the target's name.
    std::vector<std::string> args;
    /// Standard output goes to the target instead of an option naming it.
    bool standard_output;
    /// The message on standard error, with "TARGET" for the target's name.
    std::string err;
    int exit_code;
    /// The target is replaced as a whole, so an old file there stays as it was.
    bool replaced;
};

std::vector<OutputCase> output_cases(const std::string &data)
{
    const std::vector<std::string> search = {data, "2", "3", "ne", "0.8", "0.2", "20", "3", "CTVERCE", "-s", "7"};
    const auto with = [&search](std::vector<std::string> options) {
        std::vector<std::string> args = search;
        args.insert(args.end(), options.begin(), options.end());
        return args;
    };
    std::vector<OutputCase> cases = {
        {"log", ODESEARCH_BIN, with({"-l", "TARGET"}), false, "Soubor TARGET nelze zapsat!\n", EXIT_UNWRITTEN, false},
        {"table", ODESEARCH_BIN, with({"-o", "TARGET"}), false, "Soubor TARGET nelze zapsat!\n", EXIT_UNWRITTEN,
         true},
        {"standard output", ODESEARCH_BIN, with({}), true, "Standardni vystup nelze zapsat!\n", EXIT_UNWRITTEN,
         false},
        {"odesample", ODESAMPLE_BIN, {}, true, "Vystup nelze zapsat!\n", 1, false},
    };
    if (pictures_available())
        cases.push_back({"picture", ODESEARCH_BIN, with({"-g", "TARGET"}), false, "Soubor TARGET nelze zapsat!\n",
                         EXIT_UNWRITTEN, true});
    return cases;
}

std::string replaced_all(std::string text, const std::string &target)
{
    for (size_t at; (at = text.find("TARGET")) != std::string::npos;)
        text.replace(at, 6, target);
    return text;
}

ProcessResult run_case(const OutputCase &c, const std::string &target)
{
    std::vector<std::string> args;
    for (const std::string &a : c.args)
        args.push_back(replaced_all(a, target));
    if (!c.standard_output)
        return run_program(c.program, args);
    args.insert(args.begin(), {"-c", "exec \"$0\" \"$@\" >\"$TARGET\"", c.program});
    return run_program("/usr/bin/env", [&] {
        std::vector<std::string> env_args = {"TARGET=" + target, "/bin/sh"};
        env_args.insert(env_args.end(), args.begin(), args.end());
        return env_args;
    }());
}

class Outputs : public ::testing::Test {
protected:
    void SetUp() override { write_file(dir.file("data.dat"), reference_data()); }
    TempDir dir;
};

} // namespace

TEST_F(Outputs, ADeviceThatIsFullIsReported)
{
    if (!fs::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    for (const OutputCase &c : output_cases(dir.file("data.dat"))) {
        SCOPED_TRACE(c.name);
        const ProcessResult r = run_case(c, "/dev/full");
        EXPECT_EQ(r.exit_code, shell_status(c.exit_code));
        EXPECT_EQ(r.err, replaced_all(c.err, "/dev/full"));
        if (c.program == ODESEARCH_BIN && !c.standard_output) {
            EXPECT_NE(r.out.find("Nejlepsi reseni:"), std::string::npos) << "the run goes on";
        }
    }
}

TEST_F(Outputs, AFullFileSystemKeepsTheOldFileAndNoPartOfTheNew)
{
    for (const OutputCase &c : output_cases(dir.file("data.dat"))) {
        SCOPED_TRACE(c.name);
        const FullFileSystem full;
        if (!full.mounted())
            GTEST_SKIP() << "no file system can be mounted here";
        // A file written in place would free the old file's space when emptied.
        const std::string target = full.file(c.replaced ? "old.txt" : "new.txt");
        const ProcessResult r = run_case(c, target);
        EXPECT_EQ(r.exit_code, shell_status(c.exit_code));
        EXPECT_EQ(r.err, replaced_all(c.err, target));
        if (c.replaced) {
            EXPECT_EQ(read_file(target), "old\n");
            EXPECT_EQ(full.names(), (std::vector<std::string>{"filler", "old.txt"})) << "no temporary file is left";
        }
    }
}

TEST_F(Outputs, WhatCanBeWrittenIsWrittenBesideAFailure)
{
    const std::string log = dir.file("log.txt");
    const std::string csv = dir.file("fit.csv");
    const ProcessResult r = run_program(ODESEARCH_BIN, {dir.file("data.dat"), "2", "3", "ne", "0.8", "0.2", "20", "3",
                                                        "CTVERCE", "-s", "7", "-l", log, "-o", "/dev/full", "-g",
                                                        dir.file("no/such/fit.svg"), "-o", csv});
    EXPECT_EQ(r.exit_code, shell_status(EXIT_UNWRITTEN));
    const std::string picture = pictures_available()
                                    ? "Soubor " + dir.file("no/such/fit.svg") + " nelze zapsat!\n"
                                    : "Obrazky nejsou v tomto sestaveni k dispozici, soubor " +
                                          dir.file("no/such/fit.svg") + " nevznikne.\n";
    EXPECT_EQ(r.err, picture);
    EXPECT_NE(read_file(log).find("\nFitness: ctverce = "), std::string::npos);
    EXPECT_EQ(read_file(csv).rfind("t,namerene,reseni\n", 0), 0u);
}
