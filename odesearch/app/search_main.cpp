/*
 * Passes the command line to odesearch_main and returns its result as the exit status.
 */
#include "app/driver.h"

int main(int argc, char **argv)
{
    return odesearch::odesearch_main(argc, argv);
}
