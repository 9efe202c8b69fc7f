#pragma once

// The values of a test host's command-line options: argv[i] is the option, and its value follows it. Each
// advances i past the value it takes; on a problem it sets error, naming the option, and returns nothing.

#include <cstdlib>
#include <optional>
#include <string>

inline std::optional<std::string> optionValue(int argc, char** argv, int& i, std::string& error)
{
    if (i + 1 >= argc)
    {
        error = std::string(argv[i]) + " needs a value";
        return std::nullopt;
    }
    ++i;
    return std::string(argv[i]);
}

// A plain number from low to high, both included.
inline std::optional<double> optionNumber(int argc, char** argv, int& i, double low, double high,
                                          std::string& error)
{
    const std::string option = argv[i];
    const auto text = optionValue(argc, argv, i, error);
    if (!text)
        return std::nullopt;
    char* end = nullptr;
    const double v = std::strtod(text->c_str(), &end);
    if (end == text->c_str() || *end != '\0' || !(v >= low && v <= high))
    {
        error = option + ": '" + *text + "' is not a number in range";
        return std::nullopt;
    }
    return v;
}
