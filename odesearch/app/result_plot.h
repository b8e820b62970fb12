// The -g file: a picture of the fit and of the search's convergence.
#ifndef ODESEARCH_RESULT_PLOT_H
#define ODESEARCH_RESULT_PLOT_H

#include <string>
#include <vector>

#include "app/shown_result.h"
#include "io/data_file.h"

namespace odesearch {

/// Whether this build draws pictures (it was built with PLplot); without it
/// -g only says on the error stream that the picture is not made.
bool pictures_available();

/// Where PLplot takes its fonts and colour maps (`data`) and its drivers from.
struct PlplotFolders {
    std::string data;
    std::string drivers;
};

/// The folders of the PLplot that this build was made with (empty without one).
PlplotFolders installed_plplot();

/// Draws as SVG into the file `name` the measured samples of `data` with
/// result.y_best (and result.y_refined, dashed, when there is one) above, and
/// result.convergence, with the convergence of `other_runs` thin below it,
/// beneath; PLplot takes its files from `folders` and never from the working
/// folder. The file is written in full or not at all, leaving an older file
/// as it was, except that a file that is standard output or standard error
/// is written into that stream as it stands. Returns false when it was not
/// written: it could not be, PLplot failed (its errors never end the
/// program), or this build has no pictures.
bool write_picture(const std::string &name, const MeasuredData &data, const ShownResult &result,
                   const std::vector<std::vector<double>> &other_runs,
                   const PlplotFolders &folders = installed_plplot());

} // namespace odesearch

#endif
