#pragma once
// The machine's load over the last minute, printed beside the figures the tests take, so a figure can
// be read against how busy the machine was. -1 when it cannot be read.
#include <cstdlib>

namespace enginetest {

inline double loadAverage()
{
    double load = 0;
    return ::getloadavg(&load, 1) == 1 ? load : -1;
}

}  // namespace enginetest
