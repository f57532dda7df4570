/*
 * The least a whole-file reader can do (whole_file_value.h), and the number
 * it found printed; it is a yardstick, not a tool.
 */
#include <stdio.h>

#include "whole_file_value.h"

int main(int argc, char **argv)
{
    long value = 0;
    if (wholeFileValue(argc == 2 ? argv[1] : NULL, &value) != 0)
        return 1;
    printf("%ld\n", value);
    return 0;
}
