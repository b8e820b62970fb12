// odesample: prints the RK4 solution of y'' = (cos t - 4.4 - 8.8) y, y(0) = 0,
// y'(0) = 1, sampled every 0.1 up to t = 40, in the data-file format that
// odesearch reads. It takes no input and prints the same text on every run;
// when that text cannot be written completely it says so and exits with 1.
#include <cmath>
#include <cstdio>

#include <gsl/gsl_errno.h>
#include <gsl/gsl_odeiv.h>

/// Right-hand side of the reference equation as a first-order system of
/// dimension 2 (y[0] = y, y[1] = y'); never fails.
static int func(double t, const double y[], double f[], void * /*params*/)
{
    f[0] = y[1];
    f[1] = ((std::cos(t) - 4.4) - 8.8) * y[0];
    return GSL_SUCCESS;
}

int main()
{
    const gsl_odeiv_step_type *T = gsl_odeiv_step_rk4;
    gsl_odeiv_step *s = gsl_odeiv_step_alloc(T, 2);

    gsl_odeiv_system sys = {func, nullptr, 2, nullptr};
    double t = 0.0;
    const double t1 = 40.0;
    const double h = 0.1;
    double y[2] = {0.0, 1.0};
    double y_err[2];
    double dydt_in[2];
    double dydt_out[2];

    GSL_ODEIV_FN_EVAL(&sys, t, y, dydt_in);
    std::printf("%.5e %.5e %.5e\n", t, y[0], y[1]);

    // The time is accumulated step by step (not k * h): after 400 additions it
    // lies just above 40, so the loop ends after the sample at 40.
    while (t < t1) {
        const int status = gsl_odeiv_step_apply(s, t, h, y, y_err, dydt_in, dydt_out, &sys);
        dydt_in[0] = dydt_out[0];
        dydt_in[1] = dydt_out[1];
        t += h;
        if (status != GSL_SUCCESS)
            break;
        std::printf("%.5e\t%.5e \n", t, y[0]);
    }

    gsl_odeiv_step_free(s);
    // A write error stays on the stream, so one look at the end sees every
    // printf; the close writes what is still buffered.
    const bool write_failed = std::ferror(stdout) != 0;
    if (std::fclose(stdout) != 0 || write_failed) {
        std::fputs("Vystup nelze zapsat!\n", stderr);
        return 1;
    }
    return 0;
}
