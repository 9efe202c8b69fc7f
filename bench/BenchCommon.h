// What both benchmark programs print and parse the same way.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

namespace kov::selvo::bench
{
// "16,32,64" -> {16, 32, 64}.
inline std::vector<int> parseList(const std::string& text)
{
    std::vector<int> values;
    size_t start = 0;
    while (start < text.size())
    {
        const size_t comma = text.find(',', start);
        values.push_back(std::stoi(text.substr(start, comma - start)));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return values;
}

// The one-minute load average printed beside every table, or -1 where the system keeps none.
inline double loadAverage()
{
#if defined(_WIN32)
    return -1.0;
#else
    double avg[3] = {};
    return getloadavg(avg, 3) > 0 ? avg[0] : -1.0;
#endif
}
} // namespace kov::selvo::bench
