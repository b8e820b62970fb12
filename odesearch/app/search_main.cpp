#include "app/driver.h"

int main(int argc, char **argv)
{
    // The help is all that such a run does: no data file, no wait for a key.
    if (odesearch::help_asked(argc, argv))
        return odesearch::show_help(argv[0]);
    return odesearch::odesearch_main(argc, argv);
}
