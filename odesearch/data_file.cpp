#include "data_file.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <istream>
#include <locale>
#include <ostream>
#include <sstream>

#include "options.h"

namespace {

/// Reads the next line without its line ending (LF or CR LF). A last line
/// without a line feed counts like any other.
bool next_line(std::istream &in, std::string &line)
{
    if (!std::getline(in, line))
        return false;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return true;
}

int read_initial(std::istream &in, int rad, MeasuredData &data, std::ostream &err)
{
    std::string radek;
    next_line(in, radek);
    std::istringstream ss(radek);
    ss.imbue(std::locale::classic());
    double cas;
    ss >> cas; // the initial line is always taken at time 0
    // Grown value by value: an order far above what the line holds must end
    // in the message, not in an allocation of `rad` doubles.
    for (int i = 0; i < rad; i++) {
        double value;
        if (!(ss >> value)) {
            err << "Chyba pri cteni pocat. podminek!" << std::flush;
            return EXIT_BAD_INITIAL;
        }
        data.y_poc.push_back(value);
    }
    data.t_dane.push_back(0.0);
    data.y_dane.push_back(data.y_poc[0]);
    return 0;
}

int read_samples(std::istream &in, MeasuredData &data, std::ostream &err)
{
    std::string radek;
    std::istringstream ss;
    ss.imbue(std::locale::classic());
    while (next_line(in, radek)) {
        if (radek.empty())
            continue;
        ss.clear();
        ss.str(radek);
        double cas, hodnota;
        if (!(ss >> cas >> hodnota)) {
            err << "Chyba pri cteni vstupnich dat!" << "Radek: " << radek << std::flush;
            return EXIT_BAD_SAMPLE;
        }
        data.t_dane.push_back(cas);
        data.y_dane.push_back(hodnota);
    }
    return 0;
}

/// The search steps by the first sample time and pairs sample k with step k,
/// so data sampled otherwise would score meaninglessly: say so, once.
void warn_off_grid(const std::vector<double> &t_dane, std::ostream &err)
{
    const double h = t_dane[1];
    for (size_t k = 2; k < t_dane.size(); k++) {
        const double expected = static_cast<double>(k) * h;
        if (std::fabs(t_dane[k] - expected) > h / 100) {
            char message[160];
            std::snprintf(message, sizeof message, "Varovani: cas vzorku %d je %g, pri kroku %g ocekavan %g\n",
                          static_cast<int>(k), t_dane[k], h, expected);
            err << message << std::flush;
            return;
        }
    }
}

} // namespace

int read_data(std::istream &in, int rad, MeasuredData &data, std::ostream &err)
{
    data = MeasuredData();
    int rc = read_initial(in, rad, data, err);
    if (rc == 0)
        rc = read_samples(in, data, err);
    if (rc == 0 && (data.t_dane.size() < 2 || !(data.t_dane[1] > 0))) {
        err << "Chyba: vstupni data musi obsahovat alespon jeden vzorek s casem vetsim nez 0!\n" << std::flush;
        rc = EXIT_NO_SAMPLES;
    }
    if (rc != 0) {
        data = MeasuredData();
        return rc;
    }
    warn_off_grid(data.t_dane, err);
    return 0;
}

int load_data(const std::string &name, int rad, MeasuredData &data, std::ostream &err)
{
    std::ifstream vstupni(name);
    if (!vstupni) {
        err << "Vstupni soubor " << name << " nelze otevrit!\n" << std::flush;
        return EXIT_NO_FILE;
    }
    return read_data(vstupni, rad, data, err);
}
