/*
 * Hands the command line to odesearch_main and returns its exit code.
 */
#include "driver.h"

int main(int argc, char **argv)
{
    return odesearch_main(argc, argv);
}
