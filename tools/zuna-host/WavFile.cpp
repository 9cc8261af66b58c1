#include "tools/zuna-host/WavFile.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>

namespace zunahost {

namespace {

void put16(std::vector<char>& out, uint16_t v)
{
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}

void put32(std::vector<char>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

uint32_t get32(const char* p)
{
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return b[0] | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
}

uint16_t get16(const char* p)
{
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

} // namespace

bool writeFloatWav(const std::string& path, const std::vector<std::vector<float>>& channels, int sampleRate)
{
    const auto channelCount = static_cast<uint16_t>(channels.size());
    const std::size_t frames = channels.empty() ? 0 : channels[0].size();
    const auto dataBytes = static_cast<uint32_t>(frames * channelCount * 4);
    std::vector<char> out;
    out.insert(out.end(), {'R', 'I', 'F', 'F'});
    put32(out, 4 + (8 + 18) + (8 + 4) + (8 + dataBytes));
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put32(out, 18);
    put16(out, 3); // IEEE float
    put16(out, channelCount);
    put32(out, static_cast<uint32_t>(sampleRate));
    put32(out, static_cast<uint32_t>(sampleRate) * channelCount * 4);
    put16(out, static_cast<uint16_t>(channelCount * 4));
    put16(out, 32);
    put16(out, 0);
    out.insert(out.end(), {'f', 'a', 'c', 't'});
    put32(out, 4);
    put32(out, static_cast<uint32_t>(frames));
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    put32(out, dataBytes);
    for (std::size_t i = 0; i < frames; ++i)
        for (const auto& channel : channels) {
            uint32_t bits;
            std::memcpy(&bits, &channel[i], 4);
            put32(out, bits);
        }
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(out.data(), static_cast<std::streamsize>(out.size()));
    return static_cast<bool>(file);
}

bool readWav(const std::string& path, std::vector<std::vector<float>>& channels, int& sampleRate)
{
    std::ifstream file(path, std::ios::binary);
    const std::vector<char> in((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (in.size() < 12 || std::memcmp(in.data(), "RIFF", 4) != 0 || std::memcmp(in.data() + 8, "WAVE", 4) != 0)
        return false;
    uint16_t format = 0;
    uint16_t count = 0;
    uint16_t bits = 0;
    std::size_t pos = 12;
    while (pos + 8 <= in.size()) {
        const uint32_t size = get32(in.data() + pos + 4);
        const char* body = in.data() + pos + 8;
        if (size > in.size() - pos - 8)
            return false;
        if (std::memcmp(in.data() + pos, "fmt ", 4) == 0 && size >= 16) {
            format = get16(body);
            count = get16(body + 2);
            sampleRate = static_cast<int>(get32(body + 4));
            bits = get16(body + 14);
        } else if (std::memcmp(in.data() + pos, "data", 4) == 0) {
            const int width = bits / 8;
            if (count == 0 || !((format == 3 && bits == 32) || (format == 1 && bits == 16)))
                return false;
            const std::size_t frames = size / (static_cast<std::size_t>(width) * count);
            channels.assign(count, std::vector<float>(frames));
            for (std::size_t i = 0; i < frames; ++i)
                for (uint16_t c = 0; c < count; ++c) {
                    const char* p = body + (i * count + c) * static_cast<std::size_t>(width);
                    if (format == 3) {
                        const uint32_t v = get32(p);
                        std::memcpy(&channels[c][i], &v, 4);
                    } else {
                        channels[c][i] = static_cast<int16_t>(get16(p)) / 32768.0f;
                    }
                }
            return true;
        }
        pos += 8 + size + (size & 1);
    }
    return false;
}

} // namespace zunahost
