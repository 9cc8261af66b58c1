// Writes two stand-in impulse-response sets of the embedded sizes for the tests of the
// organ DSP's loading path: the 44.1 kHz set (64 x 1024 floats) holds 0, 1, 2, ... and the
// 48 kHz set (64 x 1115 floats) holds -1, -2, -3, ..., so a test can tell which one came.
//
// usage: make_test_responses <44.1 kHz file> <48 kHz file>
#include <cstdio>
#include <vector>

static bool write(const char* path, int count, float sign, float offset)
{
    std::vector<float> samples(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        samples[static_cast<size_t>(i)] = sign * (static_cast<float>(i) + offset);
    std::FILE* f = std::fopen(path, "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(samples.data(), sizeof(float), samples.size(), f) == samples.size();
    return std::fclose(f) == 0 && ok;
}

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <44.1 kHz file> <48 kHz file>\n", argv[0]);
        return 2;
    }
    return write(argv[1], 64 * 1024, 1.0f, 0.0f) && write(argv[2], 64 * 1115, -1.0f, 1.0f) ? 0 : 1;
}
