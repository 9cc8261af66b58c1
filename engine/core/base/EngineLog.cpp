/*
 * Turns printf-style calls into debugger lines along two paths that share one level and one ring.
 * On the UI thread engineLog drains the ring and then formats its own line directly. On other
 * threads capture walks the format to learn each argument's type and stores the values in a
 * record; engineLogFlush later has render walk the copied format and pass each value to snprintf.
 * Both walks use parseDirective and must consume slots in the same order, stars before the value,
 * or the arguments shift.
 */
#include "engine/core/base/EngineLog.h"

#include "engine/core/base/MpscRing.h"

#include "framework/UiThread.h"
#include "platform/DebugOutput.h"

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace Vesk::Z6 {

namespace {

constexpr size_t kTextLength = 1023;   // the formatted line, terminator included
// 5 characters of prefix, up to 1022 of text, the newline and the terminator make 1029.
constexpr size_t kOutputLength = 1029; // "[Z6] " + line + "\n"
// A '*' width or precision takes a slot too. Directives beyond the last stored slot print nothing.
constexpr int kMaxArguments = 16;
constexpr size_t kRecordText = 1024; // format text, then the copied string arguments

// Relaxed access is enough, since no other data is published through the level.
std::atomic<int32_t> g_level{0};

// ---- Conversion directives ------------------------------------------------------

enum class Length : uint8_t { None, hh, h, l, ll, j, z, t, L };

// begin and end point into the parsed text, so a directive is valid only as long as that text.
struct Directive {
    const char* begin = nullptr; // at '%'
    const char* end = nullptr;   // after the conversion character
    bool starWidth = false;
    bool starPrecision = false;
    bool hasPrecision = false;
    int precision = -1; // literal precision, -1 when none or '*'
    Length length = Length::None;
    char conversion = 0; // 0: not a conversion ("%%" or a malformed tail)
};

// Parses the conversion directive at p ('%'). Answers false when the text ends inside it.
bool parseDirective(const char* p, const char* end, Directive& directive)
{
    directive = Directive{};
    directive.begin = p;
    ++p;
    if (p >= end)
        return false;
    // "%%" succeeds with conversion left at 0, which tells both callers that it takes no argument.
    if (*p == '%') {
        directive.end = p + 1;
        return true;
    }
    while (p < end && std::strchr("-+ #0'I", *p))
        ++p;
    if (p < end && *p == '*') {
        directive.starWidth = true;
        ++p;
    } else {
        while (p < end && *p >= '0' && *p <= '9')
            ++p;
    }
    if (p < end && *p == '.') {
        directive.hasPrecision = true;
        ++p;
        if (p < end && *p == '*') {
            directive.starPrecision = true;
            ++p;
        } else {
            // A dot without digits means precision 0, as in printf.
            int value = 0;
            while (p < end && *p >= '0' && *p <= '9') {
                // Digits are still consumed after this limit but no longer added, so the value
                // stays at or below 999999 and cannot overflow.
                if (value < 100000)
                    value = value * 10 + (*p - '0');
                ++p;
            }
            directive.precision = value;
        }
    }
    if (p < end) {
        switch (*p) {
        case 'h':
            ++p;
            directive.length = Length::h;
            if (p < end && *p == 'h') {
                ++p;
                directive.length = Length::hh;
            }
            break;
        case 'l':
            ++p;
            directive.length = Length::l;
            if (p < end && *p == 'l') {
                ++p;
                directive.length = Length::ll;
            }
            break;
        case 'q':
            ++p;
            directive.length = Length::ll;
            break;
        case 'j':
            ++p;
            directive.length = Length::j;
            break;
        case 'z':
        case 'Z':
            ++p;
            directive.length = Length::z;
            break;
        case 't':
            ++p;
            directive.length = Length::t;
            break;
        case 'L':
            ++p;
            directive.length = Length::L;
            break;
        default: break;
        }
    }
    if (p >= end)
        return false;
    // An unknown conversion fails as well: the type of its argument is unknown, so no later
    // argument could be found in the va_list.
    if (!std::strchr("diouxXcspfFeEgGaAn", *p))
        return false;
    directive.conversion = *p;
    directive.end = p + 1;
    return true;
}

// ---- Queued records -----------------------------------------------------------------

enum class Kind : uint8_t { Int, UInt, Double, LongDouble, Pointer, String, NullString, Skip };

// One queued line, complete in itself. Strings are stored as offsets into text, because the
// caller's buffers may be gone by the time the line is rendered. kinds[i] tells which member of
// slots[i] is live.
struct Record {
    uint16_t formatLength = 0;
    uint8_t argumentCount = 0;
    Kind kinds[kMaxArguments] = {};
    union Slot {
        int64_t i;
        uint64_t u;
        double d;
        long double ld;
        const void* p;
        struct {
            uint16_t offset;
            uint16_t length;
        } text;
    } slots[kMaxArguments] = {};
    char text[kRecordText] = {};
};

struct Ring {
    MpscRing<Record, kEngineLogQueueLength> queue;
    // A running total that is never reset; the consumer reports its difference from
    // droppedReported.
    std::atomic<uint64_t> dropped{0};
    uint64_t droppedReported = 0; // the draining consumer's only
};

// Construction on first use also serves a log call made by another file's static initialiser
// before g_ringAtLoad is set.
Ring& ring()
{
    static Ring r;
    return r;
}
// Built at load, so the audio thread never runs the one-time construction.
[[maybe_unused]] Ring& g_ringAtLoad = ring();

// Copies the format and pulls the arguments the format names, by their promoted types.
void capture(Record& record, const char* format, va_list args)
{
    size_t formatLength = std::strlen(format);
    // An overlong format is cut to 1023 characters, which leaves no room for string arguments.
    if (formatLength > kRecordText - 1)
        formatLength = kRecordText - 1;
    std::memcpy(record.text, format, formatLength);
    record.text[formatLength] = 0;
    record.formatLength = static_cast<uint16_t>(formatLength);
    size_t used = formatLength + 1;
    int count = 0;

    // Walks only the length that was kept. A directive split by the cut therefore fails to parse
    // here and in render alike.
    const char* end = format + formatLength;
    for (const char* p = format; p < end; ++p) {
        if (*p != '%')
            continue;
        Directive directive;
        // render gives up at the same directive, so the slots stored so far still match.
        if (!parseDirective(p, end, directive))
            break;
        // The loop's increment then lands just after the directive.
        p = directive.end - 1;
        if (!directive.conversion)
            continue;
        // Width and precision stars come first, as ints.
        for (int star = 0; star < (directive.starWidth ? 1 : 0) + (directive.starPrecision ? 1 : 0); ++star) {
            if (count >= kMaxArguments)
                return;
            record.kinds[count] = Kind::Int;
            record.slots[count].i = va_arg(args, int);
            record.argumentCount = static_cast<uint8_t>(++count);
        }
        if (count >= kMaxArguments)
            return;
        Record::Slot& slot = record.slots[count];
        Kind kind = Kind::Int;
        switch (directive.conversion) {
        case 'd':
        case 'i':
            switch (directive.length) {
            case Length::l: slot.i = va_arg(args, long); break;
            case Length::ll: slot.i = va_arg(args, long long); break;
            case Length::j: slot.i = va_arg(args, intmax_t); break;
            case Length::z: slot.i = static_cast<int64_t>(va_arg(args, size_t)); break;
            case Length::t: slot.i = va_arg(args, ptrdiff_t); break;
            // char and short arguments arrive promoted to int, so h and hh are read as int;
            // snprintf narrows them when the line is rendered.
            default: slot.i = va_arg(args, int); break;
            }
            break;
        case 'o':
        case 'u':
        case 'x':
        case 'X':
            kind = Kind::UInt;
            switch (directive.length) {
            case Length::l: slot.u = va_arg(args, unsigned long); break;
            case Length::ll: slot.u = va_arg(args, unsigned long long); break;
            case Length::j: slot.u = va_arg(args, uintmax_t); break;
            case Length::z: slot.u = va_arg(args, size_t); break;
            case Length::t: slot.u = static_cast<uint64_t>(va_arg(args, ptrdiff_t)); break;
            default: slot.u = va_arg(args, unsigned int); break;
            }
            break;
        case 'c': slot.i = va_arg(args, int); break;
        case 'p':
            kind = Kind::Pointer;
            slot.p = va_arg(args, const void*);
            break;
        case 'n':
            // Takes a slot although it prints nothing, so that the arguments after it keep their
            // places.
            kind = Kind::Skip; // never written through
            (void)va_arg(args, void*);
            break;
        case 's': {
            if (directive.length == Length::l) {
                kind = Kind::Skip; // wide strings are not logged
                (void)va_arg(args, const void*);
                break;
            }
            const char* s = va_arg(args, const char*);
            if (!s) {
                // Marked by kind, since passing a null pointer to %s is undefined; render prints
                // "(null)" instead.
                kind = Kind::NullString;
                break;
            }
            kind = Kind::String;
            if (used >= kRecordText) { // no room left: an empty text (the format's terminator)
                slot.text.offset = static_cast<uint16_t>(formatLength);
                slot.text.length = 0;
                break;
            }
            // One byte stays reserved for the terminator: a format of 24 characters gives used =
            // 25 and a limit of 998. Longer strings are cut.
            size_t limit = kRecordText - 1 - used;
            // A literal precision also bounds the read, so "%.8s" looks at no more than 8
            // characters and the text needs no terminator within them.
            if (directive.hasPrecision && !directive.starPrecision && static_cast<size_t>(directive.precision) < limit)
                limit = static_cast<size_t>(directive.precision);
            const size_t length = strnlen(s, limit);
            std::memcpy(record.text + used, s, length);
            record.text[used + length] = 0;
            slot.text.offset = static_cast<uint16_t>(used);
            slot.text.length = static_cast<uint16_t>(length);
            used += length + 1;
            break;
        }
        default: // floating point
            if (directive.length == Length::L) {
                kind = Kind::LongDouble;
                slot.ld = va_arg(args, long double);
            } else {
                // A float argument is promoted to double, so double and long double are the only
                // cases.
                kind = Kind::Double;
                slot.d = va_arg(args, double);
            }
            break;
        }
        record.kinds[count] = kind;
        record.argumentCount = static_cast<uint8_t>(++count);
    }
}

// Appends text to the line buffer, cutting at its end.
struct Line {
    char text[kTextLength];
    size_t length = 0;
    void append(const char* s, size_t n)
    {
        // length never exceeds 1022, so room cannot wrap below zero and the terminator always
        // fits.
        const size_t room = kTextLength - 1 - length;
        if (n > room)
            n = room;
        std::memcpy(text + length, s, n);
        length += n;
        text[length] = 0;
    }
};

// Formats one directive with the stored values, the way printf would have.
void renderSpec(Line& line, const Directive& directive, const Record& record, int& next)
{
    // The loop starts a character only while n is below 48. That leaves space for the longest int,
    // 11 characters, and the terminator.
    char specText[64];
    size_t n = 0;
    // Rebuild the directive with stars replaced by their stored values.
    for (const char* q = directive.begin; q < directive.end && n < sizeof specText - 16; ++q) {
        if (*q == '*') {
            // With "%*d" and the values 6 and 42 the text becomes "%6d", and next moves on to the
            // slot holding 42. A negative width gives "%-6d", which is how printf treats it as
            // well.
            const int value = next < record.argumentCount ? static_cast<int>(record.slots[next].i) : 0;
            ++next;
            n += static_cast<size_t>(std::snprintf(specText + n, sizeof specText - n, "%d", value));
            continue;
        }
        specText[n++] = *q;
    }
    specText[n] = 0;
    // capture stopped before this directive, so there is no value to print. The text around it is
    // still written.
    if (next >= record.argumentCount)
        return;
    const Record::Slot& slot = record.slots[next];
    const Kind kind = record.kinds[next];
    ++next;

    char out[kTextLength];
    int written = 0;
    // Every value is handed over with the promoted type its length modifier names.
    switch (kind) {
    case Kind::Int:
        switch (directive.length) {
        case Length::l: written = std::snprintf(out, sizeof out, specText, static_cast<long>(slot.i)); break;
        case Length::ll: written = std::snprintf(out, sizeof out, specText, static_cast<long long>(slot.i)); break;
        case Length::j: written = std::snprintf(out, sizeof out, specText, static_cast<intmax_t>(slot.i)); break;
        case Length::z: written = std::snprintf(out, sizeof out, specText, static_cast<size_t>(slot.i)); break;
        case Length::t: written = std::snprintf(out, sizeof out, specText, static_cast<ptrdiff_t>(slot.i)); break;
        default: written = std::snprintf(out, sizeof out, specText, static_cast<int>(slot.i)); break;
        }
        break;
    case Kind::UInt:
        switch (directive.length) {
        case Length::l: written = std::snprintf(out, sizeof out, specText, static_cast<unsigned long>(slot.u)); break;
        case Length::ll:
            written = std::snprintf(out, sizeof out, specText, static_cast<unsigned long long>(slot.u));
            break;
        case Length::j: written = std::snprintf(out, sizeof out, specText, static_cast<uintmax_t>(slot.u)); break;
        case Length::z: written = std::snprintf(out, sizeof out, specText, static_cast<size_t>(slot.u)); break;
        case Length::t: written = std::snprintf(out, sizeof out, specText, static_cast<ptrdiff_t>(slot.u)); break;
        default: written = std::snprintf(out, sizeof out, specText, static_cast<unsigned int>(slot.u)); break;
        }
        break;
    case Kind::Double: written = std::snprintf(out, sizeof out, specText, slot.d); break;
    case Kind::LongDouble: written = std::snprintf(out, sizeof out, specText, slot.ld); break;
    case Kind::Pointer: written = std::snprintf(out, sizeof out, specText, slot.p); break;
    case Kind::String: written = std::snprintf(out, sizeof out, specText, record.text + slot.text.offset); break;
    case Kind::NullString: written = std::snprintf(out, sizeof out, specText, "(null)"); break;
    case Kind::Skip: written = 0; break;
    }
    // snprintf answers the length the full text would have had, which can exceed the buffer, so it
    // is limited to the characters really there. A negative answer is an error and adds nothing.
    if (written > 0)
        line.append(out, static_cast<size_t>(written) < sizeof out ? static_cast<size_t>(written) : sizeof out - 1);
}

void render(Line& line, const Record& record)
{
    const char* format = record.text;
    const char* end = format + record.formatLength;
    int next = 0;
    // Start of the plain text not yet written. It is flushed before each directive and once more
    // after the loop.
    const char* literal = format;
    for (const char* p = format; p < end; ++p) {
        if (*p != '%')
            continue;
        line.append(literal, static_cast<size_t>(p - literal));
        Directive directive;
        // The rest of the format is left out from here: "load %y now" prints only "load ".
        if (!parseDirective(p, end, directive)) {
            literal = end;
            break;
        }
        if (!directive.conversion)
            line.append("%", 1);
        else
            renderSpec(line, directive, record, next);
        p = directive.end - 1;
        literal = directive.end;
    }
    line.append(literal, static_cast<size_t>(end - literal));
}

// Fills the record in place, inside the ring, so no large record is copied. The arguments must be
// read before engineLog calls va_end, which holds because capture runs within the push.
bool enqueue(const char* format, va_list args)
{
    Ring& r = ring();
    const bool queued = r.queue.tryPush([&](Record& record) {
        // Ring records are used again and capture sets the count only when it stores an argument,
        // so a line without arguments would otherwise keep the count of an earlier one.
        record.argumentCount = 0;
        capture(record, format, args);
    });
    // The line is lost, but the next flush tells how many were. The caller is not held up.
    if (!queued)
        r.dropped.fetch_add(1, std::memory_order_relaxed);
    return queued;
}

bool shouldLog(int32_t mask) { return mask == 0 || (mask & g_level.load(std::memory_order_relaxed)) != 0; }

} // namespace

void setEngineLogLevel(int32_t level) { g_level.store(level, std::memory_order_relaxed); }
int32_t engineLogLevel() { return g_level.load(std::memory_order_relaxed); }

void engineLog(int32_t mask, const char* format, ...)
{
    // Tested before the arguments are touched, so a filtered line costs one atomic load.
    if (!format || !shouldLog(mask))
        return;
    va_list args;
    va_start(args, format);
    // Formatting directly avoids the limits of a record here: there is no cap on arguments, and
    // strings are cut only by the line length.
    if (vesk::isUiThread()) {
        engineLogFlush(); // earlier lines of other threads first
        char text[kTextLength];
        std::vsnprintf(text, sizeof text, format, args);
        engineLogOutput(text);
    } else {
        // The answer can be ignored, as enqueue has already counted a dropped line.
        enqueue(format, args);
    }
    va_end(args);
}

void engineLogOutput(const char* text)
{
    char output[kOutputLength];
    std::snprintf(output, sizeof output, "[Z6] %s\n", text ? text : "");
    platform::debugOutput(output);
}

int engineLogFlush()
{
    Ring& r = ring();
    // The first callback renders and writes one record; the second reports drops straight to the
    // output, so the report needs no place in the ring.
    const int written = r.queue.drain(
        [](Record& record) {
            Line line;
            line.text[0] = 0;
            render(line, record);
            engineLogOutput(line.text);
        },
        [&r](int) {
            // Read once and then used for both the difference and the new mark, so drops that
            // arrive meanwhile are left for the next report. A total of 12 with 9 reported prints
            // "(3 log lines dropped)".
            const uint64_t dropped = r.dropped.load(std::memory_order_relaxed);
            if (dropped == r.droppedReported)
                return;
            char text[64];
            std::snprintf(text, sizeof text, "(%llu log lines dropped)",
                          static_cast<unsigned long long>(dropped - r.droppedReported));
            r.droppedReported = dropped;
            engineLogOutput(text);
        });
    // A negative answer from drain means that nothing was written by this call, so callers see 0.
    return written < 0 ? 0 : written;
}

// The total stays as it is after a flush has reported it.
uint64_t engineLogDroppedCount() { return ring().dropped.load(std::memory_order_relaxed); }

} // namespace Vesk::Z6
