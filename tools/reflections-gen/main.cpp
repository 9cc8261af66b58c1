// zuna-reflections-gen: writes the five-line early-reflection room table of the surround
// reverb as a C++ source file. The build runs it; the output is deterministic.
//
//   zuna-reflections-gen <out.cpp>
//
// Each of the fifteen room types has five lines (L, R, C, Ls, Rs) of eight taps: a time in
// seconds and an effective gain (the stored gain times its line's weight, 5.76 for L and R,
// 4.0 for C, 6.84 for Ls and Rs, times the type's scale). The rows of "Booth" and the L and
// C rows of "Large Church" are the room's measured layout and are copied as they stand;
// the others are voiced from the stereo engine's room of the same character: the front
// lines take its taps with one earlier arrival, the centre lies between them, and the
// surround lines arrive later and more diffuse. Every tap is non-zero.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Row {
    float time[8];
    float gain[8];
};

// The stereo engine's rooms 1..13 (left, right), stored gains, as its table has them.
struct StereoRoom {
    Row left, right;
};

const StereoRoom kStereo[14] = {
    {},
    {{{0.011667f, 0.012104f, 0.014188f, 0.016604f, 0.019771f, 0.022958f, 0.024542f, 0.034000f},
      {0.416268f, 0.347038f, -0.121492f, 0.150680f, 0.127512f, 0.142088f, -0.175008f, 0.097736f}},
     {{0.010333f, 0.010604f, 0.012792f, 0.013542f, 0.013875f, 0.020604f, 0.023146f, 0.032125f},
      {0.234724f, 0.251800f, 0.202096f, 0.148612f, 0.158508f, 0.186660f, 0.090272f, 0.097400f}}},
    {{{0.015354f, 0.017000f, 0.017771f, 0.019125f, 0.023063f, 0.023667f, 0.028396f, 0.036292f},
      {0.142212f, 0.116127f, 0.303697f, 0.161227f, 0.222043f, -0.154325f, 0.159932f, 0.236285f}},
     {{0.015438f, 0.017042f, 0.018104f, 0.018750f, 0.019042f, 0.023000f, 0.028750f, 0.032000f},
      {0.206032f, 0.129550f, 0.253185f, -0.248278f, 0.236557f, 0.258487f, 0.255235f, 0.163282f}}},
    {{{0.011771f, 0.012958f, 0.013979f, 0.020958f, 0.021521f, 0.025271f, 0.030563f, 0.041729f},
      {0.364812f, -0.176834f, 0.209927f, 0.169460f, 0.166943f, -0.137109f, 0.169656f, -0.134915f}},
     {{0.012250f, 0.013646f, 0.014729f, 0.019750f, 0.020729f, 0.027667f, 0.034833f, 0.040208f},
      {0.356097f, 0.116431f, 0.087108f, 0.261856f, -0.252970f, 0.163517f, 0.100359f, 0.128103f}}},
    {{{0.022063f, 0.030354f, 0.030417f, 0.032813f, 0.039563f, 0.043646f, 0.043729f, 0.044625f},
      {-0.125781f, -0.360678f, -0.165621f, -0.123345f, 0.137124f, 0.157440f, 0.121092f, 0.111846f}},
     {{0.026125f, 0.028792f, 0.029375f, 0.030938f, 0.032083f, 0.039563f, 0.042750f, 0.042813f},
      {0.204930f, 0.264588f, -0.220860f, 0.139353f, 0.142599f, 0.165432f, 0.208506f, 0.215586f}}},
    {{{0.020146f, 0.020375f, 0.023000f, 0.024813f, 0.025125f, 0.029479f, 0.039813f, 0.042104f},
      {0.262191f, -0.238296f, 0.276132f, -0.333654f, -0.184977f, 0.151050f, 0.151746f, -0.172632f}},
     {{0.019354f, 0.019479f, 0.024188f, 0.026000f, 0.026271f, 0.030396f, 0.035458f, 0.042750f},
      {-0.340503f, 0.222903f, -0.136494f, -0.126945f, -0.169479f, 0.169674f, -0.138714f, -0.109677f}}},
    {{{0.021292f, 0.021667f, 0.026708f, 0.034208f, 0.038604f, 0.040750f, 0.041479f, 0.043042f},
      {-0.267375f, -0.501264f, 0.142107f, -0.216330f, 0.322197f, 0.211893f, 0.341289f, 0.177672f}},
     {{0.019292f, 0.019625f, 0.024875f, 0.025083f, 0.031667f, 0.031896f, 0.032250f, 0.043792f},
      {-0.286827f, 0.202125f, -0.181182f, 0.171441f, -0.179109f, 0.196389f, -0.179937f, 0.301386f}}},
    {{{0.012188f, 0.017667f, 0.018813f, 0.019313f, 0.025542f, 0.026938f, 0.028125f, 0.036625f},
      {0.180549f, 0.347706f, -0.248955f, -0.240780f, 0.236928f, -0.224709f, -0.214347f, 0.182229f}},
     {{0.013708f, 0.015438f, 0.015688f, 0.017708f, 0.018167f, 0.030458f, 0.042354f, 0.053563f},
      {0.286827f, 0.286827f, -0.251547f, -0.278688f, -0.199581f, 0.219087f, 0.229677f, 0.224967f}}},
    {{{0.024583f, 0.032771f, 0.032813f, 0.032917f, 0.034333f, 0.034688f, 0.034875f, 0.035292f},
      {0.066670f, 0.626482f, -0.134567f, 0.062148f, 0.073018f, 0.049938f, -0.084613f, 0.096813f}},
     {{0.024563f, 0.024646f, 0.034729f, 0.034833f, 0.035167f, 0.037604f, 0.040479f, 0.040875f},
      {0.182783f, -0.111928f, 0.112315f, -0.080805f, 0.077793f, 0.070135f, 0.686950f, 0.081270f}}},
    {{{0.023688f, 0.025667f, 0.027042f, 0.027500f, 0.034479f, 0.037729f, 0.040063f, 0.042354f},
      {0.216808f, 0.204448f, 0.349208f, 0.246368f, -0.295520f, -0.217560f, -0.186888f, -0.201176f}},
     {{0.023021f, 0.024375f, 0.028417f, 0.032896f, 0.035438f, 0.039208f, 0.041000f, 0.043938f},
      {0.265377f, 0.241312f, -0.249666f, -0.184536f, -0.258576f, -0.137272f, -0.149992f, -0.146752f}}},
    {{{0.017292f, 0.021229f, 0.030333f, 0.032229f, 0.032479f, 0.037313f, 0.043167f, 0.046667f},
      {0.161795f, 0.199570f, 0.173365f, 0.322100f, 0.234675f, 0.209875f, 0.129260f, 0.116805f}},
     {{0.018938f, 0.023875f, 0.033417f, 0.036521f, 0.037521f, 0.041813f, 0.042417f, 0.047125f},
      {-0.261195f, -0.445570f, -0.237120f, 0.118160f, 0.139145f, -0.156300f, 0.149265f, -0.145535f}}},
    {{{0.029833f, 0.033479f, 0.033813f, 0.037375f, 0.041104f, 0.047500f, 0.049896f, 0.056708f},
      {0.341945f, 0.188350f, 0.321710f, 0.195195f, 0.106650f, -0.070300f, 0.069975f, 0.130455f}},
     {{0.028396f, 0.031042f, 0.032625f, 0.033104f, 0.036083f, 0.038667f, 0.049896f, 0.056688f},
      {0.122508f, 0.325435f, 0.398080f, -0.246300f, 0.160495f, 0.159210f, 0.098165f, 0.107265f}}},
    {{{0.027042f, 0.030521f, 0.040667f, 0.043021f, 0.046375f, 0.050896f, 0.052896f, 0.057271f},
      {0.052195f, 0.334835f, 0.277427f, 0.139523f, -0.066320f, 0.228637f, 0.142774f, 0.078458f}},
     {{0.029292f, 0.032604f, 0.029375f, 0.042688f, 0.044167f, 0.050896f, 0.052833f, 0.057313f},
      {0.050483f, 0.096525f, 0.310918f, 0.111338f, -0.068176f, 0.250118f, 0.104867f, -0.113802f}}},
    {{{0.020100f, 0.031125f, 0.043958f, 0.045917f, 0.061646f, 0.082125f, 0.091583f, 0.109667f},
      {0.168929f, 0.127635f, 0.185340f, 0.128220f, -0.101500f, 0.257315f, 0.137550f, -0.131815f}},
     {{0.020104f, 0.032979f, 0.043063f, 0.044729f, 0.060042f, 0.061667f, 0.082188f, 0.109583f},
      {-0.159940f, 0.143040f, 0.146540f, -0.227230f, 0.126465f, -0.128665f, 0.303715f, -0.208675f}}},
};

// The room's measured rows, effective gains.
const Row kBooth[5] = {
    {{0.008271f, 0.011667f, 0.012104f, 0.014188f, 0.016604f, 0.022958f, 0.024542f, 0.029354f},
     {0.9393f, 0.5138f, 0.4283f, 0.2721f, 0.2734f, 0.2578f, -0.3175f, -0.2098f}},
    {{0.007833f, 0.010333f, 0.010604f, 0.012792f, 0.013875f, 0.017479f, 0.020604f, 0.034708f},
     {0.3458f, 0.4259f, 0.4569f, 0.3667f, 0.2876f, 0.1808f, 0.3387f, -0.2629f}},
    {{0.009458f, 0.011771f, 0.012917f, 0.013813f, 0.014604f, 0.017458f, 0.024771f, 0.030542f},
     {0.4682f, 0.4709f, 0.2669f, 0.3011f, 0.2597f, 0.1910f, -0.2352f, 0.1520f}},
    {{0.008452f, 0.010500f, 0.012375f, 0.012583f, 0.015542f, 0.020313f, 0.023438f, 0.032167f},
     {0.9277f, 0.6243f, -0.3651f, 0.4965f, 0.4115f, 0.2317f, -0.1909f, -0.1988f}},
    {{0.008333f, 0.009875f, 0.010417f, 0.012313f, 0.012646f, 0.013500f, 0.019792f, 0.032354f},
     {0.3118f, 0.9964f, -0.3836f, 0.4725f, 0.2645f, 0.2688f, 0.2185f, 0.2133f}},
};
const Row kLargeChurchL = {{0.027042f, 0.030521f, 0.040667f, 0.043021f, 0.046375f, 0.050896f, 0.052896f, 0.057271f},
                           {0.1670f, 0.4763f, 0.8879f, 0.4507f, -0.2123f, 0.7868f, 0.4569f, 0.2511f}};
const Row kLargeChurchC = {{0.027854f, 0.031271f, 0.041604f, 0.042604f, 0.045125f, 0.048125f, 0.051667f, 0.058063f},
                           {0.1063f, 0.3137f, 0.3806f, -0.1860f, -0.1851f, 0.1565f, 0.3221f, 0.1601f}};

const char* const kNames[16] = {"Off",           "Booth",          "Club",          "Room",
                                "Small Chamber", "Medium Chamber", "Large Chamber", "Small Studio",
                                "Large Studio",  "Scoring Stage",  "Philharmonic",  "Concert Hall",
                                "Large Church",  "Opera",          "Stage",         "Small Church"};
// Scale per type; per line weight L, R, C, Ls, Rs.
const float kTypeScale[16] = {0,    1.26f, 0.75f, 1.1f, 1.5f, 2.0f, 1.4f, 1.2f,
                              1.1f, 1.3f,  1.2f,  1.3f, 1.0f, 2.0f, 1.2f, 0.75f};
const float kLineWeight[5] = {5.76f, 5.76f, 4.0f, 6.84f, 6.84f};
// A stored gain of the five-line engine relative to the stereo engine's.
constexpr float kStoredScale = 0.15f;

uint32_t g_seed = 0x5EED1234u;
float jitter(float width) // uniform in 1 - width .. 1 + width
{
    g_seed = g_seed * 1664525u + 1013904223u;
    return 1.0f + width * (static_cast<float>(g_seed >> 8) / 8388608.0f - 1.0f);
}

void sortByTime(Row& r)
{
    std::vector<std::pair<float, float>> taps;
    for (int k = 0; k < 8; ++k)
        taps.emplace_back(r.time[k], r.gain[k]);
    std::sort(taps.begin(), taps.end());
    for (int k = 0; k < 8; ++k) {
        r.time[k] = taps[static_cast<size_t>(k)].first;
        r.gain[k] = taps[static_cast<size_t>(k)].second;
    }
}

// A front line: the stereo row's taps, its last replaced by an earlier, strong arrival.
Row frontLine(const Row& stereo, float weight)
{
    Row r = stereo;
    float strongest = 0.0f;
    for (float g : stereo.gain)
        strongest = std::max(strongest, std::fabs(g));
    r.time[7] = stereo.time[0] * 0.71f * jitter(0.02f);
    r.gain[7] = strongest * 1.8f;
    for (int k = 0; k < 8; ++k)
        r.gain[k] *= weight * jitter(0.05f);
    sortByTime(r);
    return r;
}

Row centreLine(const Row& left, const Row& right, float weight)
{
    Row r;
    for (int k = 0; k < 8; ++k) {
        r.time[k] = 0.5f * (left.time[k] + right.time[k]) * 1.05f * jitter(0.03f);
        const float g = 0.5f * (left.gain[k] + right.gain[k]);
        r.gain[k] = (std::fabs(g) < 0.02f ? 0.1f : g) * weight * jitter(0.05f);
    }
    sortByTime(r);
    return r;
}

Row surroundLine(const Row& front, float weight, bool flip)
{
    Row r;
    for (int k = 0; k < 8; ++k) {
        r.time[k] = (front.time[k] * 1.12f + 0.003f) * jitter(0.04f);
        const float sign = (flip && (k % 3 == 1)) ? -1.0f : 1.0f;
        r.gain[k] = sign * front.gain[k] * weight * jitter(0.08f);
    }
    sortByTime(r);
    return r;
}

// The stereo room a surround type is voiced from, and a time scale.
void sourceOf(int type, int& source, float& timeScale)
{
    timeScale = 1.0f;
    source = type;
    if (type == 14) { // Stage: a smaller scoring stage
        source = 9;
        timeScale = 0.85f;
    } else if (type == 15) { // Small Church: a church of two thirds the size
        source = 12;
        timeScale = 0.7f;
    }
}

void writeRow(std::FILE* f, const Row& r)
{
    std::fprintf(f, "{");
    for (int k = 0; k < 8; ++k)
        std::fprintf(f, "%s%.6ff", k ? ", " : "", static_cast<double>(r.time[k]));
    std::fprintf(f, "}");
}

void writeGains(std::FILE* f, const Row& r)
{
    std::fprintf(f, "{");
    for (int k = 0; k < 8; ++k)
        std::fprintf(f, "%s%.4ff", k ? ", " : "", static_cast<double>(r.gain[k]));
    std::fprintf(f, "}");
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: zuna-reflections-gen <out.cpp>\n");
        return 2;
    }
    Row rooms[16][5] = {};
    for (int type = 1; type < 16; ++type) {
        int source;
        float timeScale;
        sourceOf(type, source, timeScale);
        Row left = kStereo[source].left, right = kStereo[source].right;
        for (int k = 0; k < 8; ++k) {
            left.time[k] *= timeScale;
            right.time[k] *= timeScale;
            // Five-line stored gains are a fraction of the stereo ones; every tap sounds.
            left.gain[k] = (left.gain[k] == 0.0f ? 0.1f : left.gain[k]) * kStoredScale * kTypeScale[type];
            right.gain[k] = (right.gain[k] == 0.0f ? 0.1f : right.gain[k]) * kStoredScale * kTypeScale[type];
        }
        rooms[type][0] = frontLine(left, kLineWeight[0]);
        rooms[type][1] = frontLine(right, kLineWeight[1]);
        rooms[type][2] = centreLine(left, right, kLineWeight[2]);
        rooms[type][3] = surroundLine(left, kLineWeight[3], type % 2 == 0);
        rooms[type][4] = surroundLine(right, kLineWeight[4], type % 2 == 1);
    }
    for (int line = 0; line < 5; ++line)
        rooms[1][line] = kBooth[line];
    rooms[12][0] = kLargeChurchL;
    rooms[12][2] = kLargeChurchC;

    std::FILE* f = std::fopen(argv[1], "w");
    if (!f) {
        std::perror(argv[1]);
        return 1;
    }
    std::fprintf(f, "// Generated by tools/reflections-gen; do not edit.\n"
                    "#include \"engine/effects/time/reverbs/EarlyReflections.h\"\n\n"
                    "namespace Vesk::Z6 {\n\n"
                    "const EarlyReflectionRoom<5> kSurroundReflectionRooms[16] = {\n    {}, // Off\n");
    for (int type = 1; type < 16; ++type) {
        std::fprintf(f, "    {// %s\n     {", kNames[type]);
        for (int line = 0; line < 5; ++line) {
            std::fprintf(f, "%s", line ? ",\n      " : "");
            writeRow(f, rooms[type][line]);
        }
        std::fprintf(f, "},\n     {");
        for (int line = 0; line < 5; ++line) {
            std::fprintf(f, "%s", line ? ",\n      " : "");
            writeGains(f, rooms[type][line]);
        }
        std::fprintf(f, "}},\n");
    }
    std::fprintf(f, "};\n\n} // namespace Vesk::Z6\n");
    return std::fclose(f) == 0 ? 0 : 1;
}
