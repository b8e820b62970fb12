#include "app/result_csv.h"

#include <cmath>
#include <cstdio>

#include "io/output_file.h"

namespace odesearch {

namespace {

/// Writes the header and the first `rows` samples, with the refined solution
/// as a fourth column when there is one; false when the file cannot be
/// created or a write fails, leaving an older file as it was.
bool write_csv(const std::string &name, const MeasuredData &data, const ShownResult &result, size_t rows)
{
    ReplacedFile file(name, {stdout, stderr});
    FILE *f = file.stream();
    if (f == nullptr)
        return false;
    const bool refined = !result.y_refined.empty();
    std::fputs(refined ? "t,namerene,reseni,zpresnene\n" : "t,namerene,reseni\n", f);
    // %.17g reads back as the same double, so the file reproduces the score.
    for (size_t k = 0; k < rows; k++) {
        std::fprintf(f, "%.17g,%.17g,%.17g", data.t_dane[k], data.y_dane[k], result.y_best[k]);
        if (refined)
            std::fprintf(f, ",%.17g", k < result.y_refined.size() ? result.y_refined[k] : NAN);
        std::fputc('\n', f);
    }
    return file.commit();
}

} // namespace

bool write_table(const std::string &name, const MeasuredData &data, const ShownResult &result, std::ostream &err)
{
    const size_t rows = finite_samples(data, result.y_best);
    if (!write_csv(name, data, result, rows))
        return false;
    if (rows < data.y_dane.size())
        err << "Reseni nejlepsi rovnice neni konecne od casu " << data.t_dane[rows] << ", soubor " << name
            << " obsahuje jen " << rows << " radku.\n";
    return true;
}

} // namespace odesearch
