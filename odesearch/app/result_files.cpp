#include "app/result_files.h"

#include <string>

#include "app/result_csv.h"
#include "app/result_plot.h"

namespace odesearch {

namespace {

/// The message for a file that cannot be written.
void report_unwritable(const std::string &name, std::ostream &err)
{
    err << "Soubor " << name << " nelze zapsat!\n";
}

/// The -g file, or the message that this build makes none; false when there is no file.
bool picture_written(const std::string &name, const MeasuredData &data, const ShownResult &result,
                     const std::vector<std::vector<double>> &other_runs, std::ostream &err)
{
    if (!pictures_available()) {
        err << "Obrazky nejsou v tomto sestaveni k dispozici, soubor " << name << " nevznikne.\n";
        return false;
    }
    if (write_picture(name, data, result, other_runs))
        return true;
    report_unwritable(name, err);
    return false;
}

/// The -o file; false, with the message, when it could not be written.
bool table_written(const std::string &name, const MeasuredData &data, const ShownResult &result, std::ostream &err)
{
    if (write_table(name, data, result, err))
        return true;
    report_unwritable(name, err);
    return false;
}

} // namespace

bool write_result_files(const RunParams &p, const MeasuredData &data, const ShownResult &result, std::ostream &err,
                        const std::vector<std::vector<double>> &other_runs)
{
    bool written = true;
    if (!p.csv_file.empty())
        written = table_written(p.csv_file, data, result, err) && written;
    if (!p.plot_file.empty())
        written = picture_written(p.plot_file, data, result, other_runs, err) && written;
    return written;
}

} // namespace odesearch
