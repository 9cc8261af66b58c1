// The embedded impulse-response sets that the generator wrote: their sizes, and onsets (as
// the cabinet finds them) that follow the geometry of a horn turning 0.18 m from its axis
// with the microphone 0.67 m away.
#include "CabinetRig.h"

#include <gtest/gtest.h>

#include <QFile>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace cabinet_responses_unit {

namespace {

// Checks the two embedded response sets from both ends. One test reads each resource raw and
// checks its byte count and sample values; the other builds a cabinet at the set's rate and
// compares the onsets it reports with delays computed from the horn's geometry. Both walk the same
// table, so a set's rate, file and length have to agree.
struct SetCase {
    float rate;
    const char* resource;
    qint64 bytes;
    int32_t length;
};
// Bytes are 64 responses x length x 4 bytes a float: 64 x 1024 x 4 = 262144 and 64 x 1115 x 4 =
// 285440.
const SetCase kSets[] = {
    {44100.0f, ":/IRs/Leslie760_64x1024_44_1k.pcm", 262144, 1024},
    {48000.0f, ":/IRs/Leslie760_64x1024_48k.pcm", 285440, 1115},
};

// The direct path's delay in samples with the horn at response k.
double directDelay(int32_t k, double rate)
{
    // Response 0 faces the microphone and 32 faces away; the law of cosines gives the distance
    // between, and 343 m/s turns it into time.
    const double theta = 2.0 * 3.14159265358979 * k / 64.0;
    const double r = 0.18, d = 0.67;
    return std::sqrt(d * d + r * r - 2.0 * d * r * std::cos(theta)) / 343.0 * rate;
}

TEST(CabinetResponses, EachSetHas64ResponsesOfTheEmbeddedLength)
{
    for (const SetCase& s : kSets) {
        QFile file(QString::fromLatin1(s.resource));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << s.resource;
        EXPECT_EQ(file.size(), s.bytes);
        const QByteArray bytes = file.readAll();
        ASSERT_EQ(bytes.size(), s.bytes);
        std::vector<float> samples(static_cast<size_t>(bytes.size() / 4));
        std::memcpy(samples.data(), bytes.constData(), static_cast<size_t>(bytes.size()));
        const auto [low, high] = std::minmax_element(samples.begin(), samples.end());
        EXPECT_GT(*high, -*low) << "the main peak is positive";
        for (float v : samples)
            ASSERT_TRUE(std::isfinite(v));
        EXPECT_LT(*high, 2.0f);
    }
}

TEST(CabinetResponses, OnsetsFollowTheHornsDistanceFromTheMicrophone)
{
    for (const SetCase& s : kSets) {
        cabinetrig::Cabinet cab(s.rate);
        ASSERT_EQ(cab.cabinet->responseCount(), 64);
        ASSERT_EQ(cab.cabinet->responseLength(), s.length);
        int32_t first = 0, last = 0;
        for (int32_t k = 0; k < 64; ++k) {
            const int32_t onset = cab.cabinet->onset(k);
            EXPECT_NEAR(onset, directDelay(k, s.rate), 1.5) << s.rate << " response " << k;
            // Onsets are whole samples, so neighbours can tie; the strict comparison keeps the
            // lowest index, hence the few positions of leeway below.
            if (onset < cab.cabinet->onset(first))
                first = k;
            if (onset > cab.cabinet->onset(last))
                last = k;
        }
        EXPECT_TRUE(first <= 2 || first >= 61) << "nearest with the horn facing the microphone: " << first;
        EXPECT_GE(last, 29) << "farthest facing away";
        EXPECT_LE(last, 35);
        // Nearest is 0.67 - 0.18 = 0.49 m, 63.0 samples; farthest is 0.85 m, 109.3 samples.
        if (s.rate == 44100.0f) {
            EXPECT_EQ(cab.cabinet->onset(first), 63);
            EXPECT_EQ(cab.cabinet->onset(last), 109);
        }
    }
}

} // namespace

} // namespace cabinet_responses_unit
