#pragma once
// zuna-host run as a user runs it, for the suites that check it: the command with its
// arguments and its two outputs, and the WAV files it reads and writes. The including suite
// defines ZUNA_HOST (the program) and ZUNA_TEST_OUTPUT (a folder for the files).

#include "tools/zuna-host/WavFile.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace zuna_host_run {

struct ToolRun {
    int status;
    std::string output;
};

// The tool with its arguments (and, before them, any environment settings), both of its
// outputs in one text.
inline ToolRun runTool(const std::string& arguments, const std::string& environment = "")
{
    const std::string command = environment + (environment.empty() ? "" : " ") + std::string(ZUNA_HOST) + " "
                                + arguments + " 2>&1";
    ToolRun result{-1, {}};
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return result;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe))
        result.output += buffer;
    const int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

inline std::string output(const std::string& name) { return std::string(ZUNA_TEST_OUTPUT) + "/" + name; }

inline bool fileExists(const std::string& path)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f)
        std::fclose(f);
    return f != nullptr;
}

using Channels = std::vector<std::vector<float>>;

// A WAV file's channels (none when it cannot be read) and its rate.
inline Channels readChannels(const std::string& wav, int* rate = nullptr)
{
    Channels channels;
    int r = 0;
    if (!zunahost::readWav(wav, channels, r))
        channels.clear();
    if (rate)
        *rate = r;
    return channels;
}

inline double rms(const std::vector<float>& x, size_t from, size_t to)
{
    double sum = 0.0;
    to = std::min(to, x.size());
    for (size_t i = from; i < to; ++i)
        sum += static_cast<double>(x[i]) * x[i];
    return to > from ? std::sqrt(sum / static_cast<double>(to - from)) : 0.0;
}

// A stereo sine of that frequency and level in the output folder; its path, or empty.
inline std::string sineWav(const std::string& name, int rate, double seconds, double frequency, float level)
{
    Channels in(2, std::vector<float>(static_cast<size_t>(seconds * rate)));
    for (size_t i = 0; i < in[0].size(); ++i)
        in[0][i] = in[1][i] = level
                              * static_cast<float>(std::sin(2.0 * M_PI * frequency * static_cast<double>(i) / rate));
    const std::string path = output(name);
    return zunahost::writeFloatWav(path, in, rate) ? path : std::string();
}

} // namespace zuna_host_run
