#pragma once
// The rotary cabinet's impulse responses: 64 responses for each of the two sample-rate
// families, embedded as raw 32-bit float resources and handed to the cabinet in prepare.

#include <QString>

namespace veskPlugin {
class IDSPInterface;
}

namespace organ {

constexpr int32_t kImpulseResponseCount = 64;
constexpr int32_t kCabinetResponsesData = 27; // the samples; length = number of floats
constexpr int32_t kCabinetCountData = 28;     // the number of responses as the data value, length 8

extern const char* const kResponses44k;
extern const char* const kResponses48k;

// The resource for a sample rate (taken as an integer): multiples of 44100 the 44.1 kHz set,
// else multiples of 48000 the 48 kHz set, else none (empty).
QString impulseResponseResource(float sampleRate);

// Reads the rate's set whole and gives it to the cabinet (the samples, then the count).
// False, sending nothing, when the rate has no set or the resource is missing, unreadable
// or not a whole number of responses: the cabinet keeps what it has.
bool loadImpulseResponses(veskPlugin::IDSPInterface* cabinet, float sampleRate);

} // namespace organ
