#pragma once

// A test host's command line, read against a table of its options: each option names what it sets, and
// parse() walks argv once. An option's value follows it; on a problem parse() sets error, naming the option.

#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace selvo::hosts
{
class OptionTable
{
public:
    // An option without a value: sets to true.
    void flag(const std::string& name, bool& to)
    {
        options[name] = [&to](Reader&) { return to = true; };
    }

    // An option with a text value; a later one replaces an earlier one.
    void text(const std::string& name, std::string& to)
    {
        options[name] = [&to](Reader& r) { return r.text(to); };
    }

    // A repeatable option with a text value, each one kept.
    void texts(const std::string& name, std::vector<std::string>& to)
    {
        options[name] = [&to](Reader& r)
        {
            std::string value;
            return r.text(value) && (to.push_back(value), true);
        };
    }

    // A plain number from low to high, both included.
    template <typename Number> void number(const std::string& name, double low, double high, Number& to)
    {
        options[name] = [&to, low, high](Reader& r)
        {
            double value = 0.0;
            return r.number(low, high, value) && (to = static_cast<Number>(value), true);
        };
    }

    // A repeatable KEY=NUMBER option; what names the key in the error ("ID", "NAME").
    void assignments(const std::string& name, const std::string& what,
                     std::vector<std::pair<std::string, double>>& to)
    {
        options[name] = [&to, what](Reader& r)
        {
            std::string value;
            if (!r.text(value))
                return false;
            const auto equals = value.find('=');
            char* end = nullptr;
            const double v =
                equals == std::string::npos ? 0.0 : std::strtod(value.c_str() + equals + 1, &end);
            if (equals == std::string::npos || end == value.c_str() + equals + 1 || *end != '\0')
            {
                r.error = r.option + ": expected " + what + "=VALUE, got '" + value + "'";
                return false;
            }
            to.emplace_back(value.substr(0, equals), v);
            return true;
        };
    }

    // A text option every run needs ("--bundle DIR is required" without it).
    void required(const std::string& name, const std::string& valueName, std::string& to)
    {
        text(name, to);
        requirements.push_back({name + " " + valueName, &to});
    }

    bool parse(int argc, char** argv, std::string& error) const
    {
        for (int i = 1; i < argc; ++i)
        {
            Reader reader{argc, argv, i, argv[i], error};
            const auto found = options.find(reader.option);
            if (found == options.end() || !found->second(reader))
            {
                if (error.empty())
                    error = "unknown or incomplete option '" + reader.option + "'";
                return false;
            }
        }
        for (const auto& [option, value] : requirements)
            if (value->empty())
            {
                error = option + " is required";
                return false;
            }
        return true;
    }

private:
    // The option at argv[i]; reading its value advances i past it.
    struct Reader
    {
        int argc;
        char** argv;
        int& i;
        std::string option;
        std::string& error;

        bool text(std::string& value)
        {
            if (i + 1 >= argc)
            {
                error = option + " needs a value";
                return false;
            }
            value = argv[++i];
            return true;
        }

        bool number(double low, double high, double& value)
        {
            std::string text;
            if (!this->text(text))
                return false;
            char* end = nullptr;
            value = std::strtod(text.c_str(), &end);
            if (end == text.c_str() || *end != '\0' || !(value >= low && value <= high))
            {
                error = option + ": '" + text + "' is not a number in range";
                return false;
            }
            return true;
        }
    };

    std::map<std::string, std::function<bool(Reader&)>> options;
    std::vector<std::pair<std::string, const std::string*>> requirements;
};

// What both hosts' command lines set: what to print, the state files, the input and output, the rate, the
// block size, the tail and the idle span.
struct HostSettings
{
    bool info = false, listPresets = false, printValues = false;
    std::string stateIn, stateOut, input, output;
    double sampleRate = 48000.0, tailSeconds = 0.0, idleSeconds = 0.0;
    int blockSize = 512;

    explicit HostSettings(double defaultTail) : tailSeconds(defaultTail) {}

    void addHostOptions(OptionTable& options, double idleLow, double idleHigh)
    {
        options.flag("--info", info);
        options.flag("--list-presets", listPresets);
        options.flag("--values", printValues);
        options.text("--state-in", stateIn);
        options.text("--state-out", stateOut);
        options.text("--in", input);
        options.text("--out", output);
        options.number("--rate", 8000, 384000, sampleRate);
        options.number("--block", 1, 65536, blockSize);
        options.number("--tail", 0, 600, tailSeconds);
        options.number("--idle", idleLow, idleHigh, idleSeconds);
    }
};

// A host's main(): reads the settings (each Settings adds its options to the table), then runs them; fail
// reports a problem and returns the exit code.
template <typename Settings, typename Run, typename Fail>
int runHost(int argc, char** argv, Run&& run, Fail&& fail)
{
    Settings settings;
    OptionTable options;
    settings.addOptions(options);
    std::string error;
    return options.parse(argc, argv, error) ? run(settings) : fail(error);
}
} // namespace selvo::hosts
