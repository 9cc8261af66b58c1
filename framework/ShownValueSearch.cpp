#include "framework/ShownValueSearch.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Values a continuous display is first read at; a range of values that show one text and
// lies between two of them is found through its number.
constexpr int32_t kGrid = 256;
// Halvings that narrow an edge of a range down to float resolution.
constexpr int kHalvings = 24;
constexpr int32_t kMostSteps = 4096;
constexpr int kMostNumbers = 8;
// Stands for a number in a text's form.
constexpr char kNumber = '\x01';

bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool isAlnum(unsigned char c) { return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A text as the search compares it: its form (lower case, without blanks and bytes outside
// ASCII, each number as kNumber) and its numbers.
struct Reading {
    char form[kShownTextCapacity] = {};
    double numbers[kMostNumbers] = {};
    int count = 0;
    bool bare = false; // one number and nothing else
    bool empty = true;
};

// A number starts at a digit, at a decimal point before one, or at a sign before either
// that follows no letter or digit ("-6 dB", "L/R -3", but "El-Static", "C-1" as written).
bool numberStartsAt(const unsigned char* p, char before)
{
    if (isDigit(p[0]) || (p[0] == '.' && isDigit(p[1])))
        return true;
    if (p[0] != '+' && p[0] != '-')
        return false;
    if (before && (isAlnum(static_cast<unsigned char>(before)) || before == kNumber))
        return false;
    return isDigit(p[1]) || (p[1] == '.' && isDigit(p[2]));
}

// Reads digits and one decimal point without the C locale's help: "0.50" and "0.5" give
// the same double, as the division of their digits is rounded once.
double readNumber(const unsigned char*& p)
{
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    double digits = 0.0;
    double scale = 1.0;
    bool afterPoint = false;
    for (;; ++p) {
        if (isDigit(*p)) {
            digits = digits * 10.0 + (*p - '0');
            if (afterPoint)
                scale *= 10.0;
        } else if (*p == '.' && !afterPoint) {
            afterPoint = true;
        } else {
            break;
        }
    }
    const double v = digits / scale;
    return negative ? -v : v;
}

void read(const char* text, Reading& r)
{
    r = Reading{};
    if (!text)
        return;
    size_t used = 0;
    char before = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (*p) {
        const unsigned char c = *p;
        if (c <= ' ' || c >= 0x7F) {
            ++p;
            continue;
        }
        char kept;
        if (numberStartsAt(p, before)) {
            const double n = readNumber(p);
            if (r.count < kMostNumbers)
                r.numbers[r.count] = n;
            ++r.count;
            kept = kNumber;
        } else {
            kept = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
            ++p;
        }
        if (used + 1 < sizeof r.form)
            r.form[used++] = kept;
        before = kept;
    }
    r.form[used] = '\0';
    r.empty = used == 0;
    r.bare = used == 1 && r.form[0] == kNumber;
}

bool sameForm(const Reading& typed, const Reading& shown)
{
    if (typed.empty || shown.empty)
        return false;
    if (typed.bare)
        return shown.form[0] == kNumber;
    return typed.count == shown.count && std::strcmp(typed.form, shown.form) == 0;
}

bool names(const Reading& typed, const Reading& shown)
{
    if (!sameForm(typed, shown))
        return false;
    const int n = typed.bare ? 1 : std::min(typed.count, kMostNumbers);
    for (int i = 0; i < n; ++i)
        if (typed.numbers[i] != shown.numbers[i])
            return false;
    return true;
}

// The display's text at a value, read.
struct Display {
    vqShowValueText show;
    const void* context;

    void at(float value, Reading& r) const
    {
        char text[kShownTextCapacity] = {};
        show(context, value, text);
        text[kShownTextCapacity - 1] = '\0';
        read(text, r);
    }
    bool names(const Reading& typed, float value) const
    {
        Reading r;
        at(value, r);
        return ::names(typed, r);
    }
    // Between out (which does not show typed) and in (which does), the value nearest out
    // that still shows it, and the one beyond it that does not.
    struct Edge {
        float in, out;
    };
    Edge edge(const Reading& typed, float out, float in) const
    {
        for (int i = 0; i < kHalvings; ++i) {
            const float mid = out + (in - out) * 0.5f;
            if (mid == out || mid == in)
                break;
            (names(typed, mid) ? in : out) = mid;
        }
        return {in, out};
    }

    // The width of the range of values that show shown, from start (which shows it) onwards
    // in direction; 0 when it runs to an end of the range.
    float widthFrom(const Reading& shown, float start, float direction, float guess) const
    {
        float in = start;
        for (float d = guess; d < 2.0f; d *= 2.0f) {
            const float out = start + direction * d;
            if (out < 0.0f || out > 1.0f)
                return 0.0f;
            if (!names(shown, out))
                return std::fabs(edge(shown, out, in).in - start);
            in = out;
        }
        return 0.0f;
    }

    // Of the range of values that show typed, between the edges low and high, the value that
    // lies nearest the number typed: its middle, as shown numbers are rounded, unless another
    // form cuts the range short on one side (the number's own range there is as wide as the
    // one next to it on the other side).
    float pick(const Reading& typed, Edge low, Edge high) const
    {
        const float from = low.in, to = high.in;
        float mid = from + (to - from) * 0.5f;
        if (typed.count > 0) {
            Reading below, above;
            at(low.out, below);
            at(high.out, above);
            const bool formBelow = sameForm(typed, below), formAbove = sameForm(typed, above);
            if (formBelow != formAbove) {
                const float guess = std::max(to - from, 1e-6f);
                const float width = formBelow ? widthFrom(below, low.out, -1.0f, guess)
                                              : widthFrom(above, high.out, 1.0f, guess);
                if (width > 0.0f)
                    mid = std::clamp(formBelow ? from + 0.5f * width : to - 0.5f * width, from, to);
            }
        }
        if (names(typed, mid))
            return mid;
        const float middle = from + (to - from) * 0.5f;
        return names(typed, middle) ? middle : from;
    }
};

float gridValue(int32_t k) { return static_cast<float>(k) / static_cast<float>(kGrid); }

float clampUnit(float v)
{
    if (std::isnan(v))
        return 0.5f;
    return std::clamp(v, 0.0f, 1.0f);
}

vqShownValue searchSteps(const Display& display, const Reading& typed, float near, int32_t steps, float& value)
{
    int32_t best = -1;
    int32_t nearest = -1;
    double nearestDistance = 0.0;
    auto stepValue = [steps](int32_t s) {
        return static_cast<float>(static_cast<double>(s) / static_cast<double>(steps));
    };
    const double nearStep = static_cast<double>(near) * steps;
    for (int32_t s = 0; s <= steps; ++s) {
        Reading r;
        display.at(stepValue(s), r);
        if (names(typed, r)) {
            if (best < 0 || std::fabs(s - nearStep) < std::fabs(best - nearStep))
                best = s;
        } else if (typed.count > 0 && sameForm(typed, r)) {
            const double distance = std::fabs(r.numbers[0] - typed.numbers[0]);
            if (nearest < 0 || distance < nearestDistance) {
                nearest = s;
                nearestDistance = distance;
            }
        }
    }
    if (best >= 0) {
        value = stepValue(best);
        return vqShownValue::Shown;
    }
    if (nearest >= 0) {
        value = stepValue(nearest);
        return vqShownValue::Nearest;
    }
    return vqShownValue::None;
}

} // namespace

bool vqTextNamesShown(const char* typed, const char* shown)
{
    Reading t, s;
    read(typed, t);
    read(shown, s);
    return names(t, s);
}

bool vqTextIsLoneNumber(const char* typed)
{
    Reading t;
    read(typed, t);
    return t.bare;
}

vqShownValue vqFindValueShowing(vqShowValueText show, const void* context, const char* typed, float near, int32_t steps,
                                float& value)
{
    Reading t;
    read(typed, t);
    if (t.empty || !show)
        return vqShownValue::None;
    const Display display{show, context};
    near = clampUnit(near);
    if (steps > 0 && steps <= kMostSteps)
        return searchSteps(display, t, near, steps, value);

    std::vector<Reading> grid(kGrid + 1);
    for (int32_t k = 0; k <= kGrid; ++k)
        display.at(gridValue(k), grid[static_cast<size_t>(k)]);
    // Of the grid values showing what shows names, the one nearest near; the value picked
    // in the range of values around it that show the same, or false when none shows it.
    auto pickOnGrid = [&](const Reading& shows, float& picked) {
        auto gridNames = [&](int32_t k) { return names(shows, grid[static_cast<size_t>(k)]); };
        const float nearK = near * kGrid;
        int32_t best = -1;
        for (int32_t k = 0; k <= kGrid; ++k)
            if (gridNames(k) && (best < 0 || std::fabs(k - nearK) < std::fabs(best - nearK)))
                best = k;
        if (best < 0)
            return false;
        int32_t i = best, j = best;
        while (i > 0 && gridNames(i - 1))
            --i;
        while (j < kGrid && gridNames(j + 1))
            ++j;
        if (i == 0 && j == kGrid)
            picked = near; // the display shows nothing else
        else if (i == 0)
            picked = 0.0f;
        else if (j == kGrid)
            picked = 1.0f;
        else
            picked = display.pick(shows, display.edge(shows, gridValue(i - 1), gridValue(i)),
                                  display.edge(shows, gridValue(j + 1), gridValue(j)));
        return true;
    };

    // A range as wide as the grid's spacing shows at one of its values at least.
    if (pickOnGrid(t, value))
        return vqShownValue::Shown;
    if (t.count == 0)
        return vqShownValue::None;

    // A narrower range lies where the shown number passes the typed one: between two grid
    // values whose texts have the typed form and numbers either side of it (or where the form
    // begins, when only one of them has it), halve the span until a value shows the text.
    bool found = false, crossed = false;
    float foundValue = 0.0f, crossing = 0.0f;
    for (int32_t k = 0; k < kGrid; ++k) {
        const float va = gridValue(k), vb = gridValue(k + 1);
        Reading a = grid[static_cast<size_t>(k)], b = grid[static_cast<size_t>(k + 1)];
        const bool formA = sameForm(t, a), formB = sameForm(t, b);
        if (!formA && !formB)
            continue;
        float lo = va, hi = vb;
        if (formA != formB) {
            // The value nearest the other side that still has the form.
            float in = formA ? va : vb, out = formA ? vb : va;
            for (int i = 0; i < kHalvings; ++i) {
                const float mid = out + (in - out) * 0.5f;
                if (mid == out || mid == in)
                    break;
                Reading r;
                display.at(mid, r);
                (sameForm(t, r) ? in : out) = mid;
            }
            (formA ? hi : lo) = in;
            display.at(in, formA ? b : a);
        }
        bool inside = names(t, a) || names(t, b);
        float at = names(t, a) ? lo : hi;
        const double da = a.numbers[0] - t.numbers[0], db = b.numbers[0] - t.numbers[0];
        if (!inside && !((da < 0.0 && db > 0.0) || (da > 0.0 && db < 0.0)))
            continue;
        for (int i = 0; !inside && i < 2 * kHalvings; ++i) {
            const float mid = lo + (hi - lo) * 0.5f;
            if (mid == lo || mid == hi)
                break;
            Reading r;
            display.at(mid, r);
            if (names(t, r)) {
                inside = true;
                at = mid;
                break;
            }
            const double d = r.numbers[0] - t.numbers[0];
            if (!sameForm(t, r) || d == 0.0)
                break; // another form, or the same first number with others that differ
            ((d < 0.0) == (da < 0.0) ? lo : hi) = mid;
        }
        if (inside) {
            // The grid values either side show other texts: the range lies between them.
            const float mid = display.pick(t, display.edge(t, va, at), display.edge(t, vb, at));
            if (!found || std::fabs(mid - near) < std::fabs(foundValue - near))
                foundValue = mid;
            found = true;
        } else if (!crossed || std::fabs(hi - near) < std::fabs(crossing - near)) {
            crossing = hi;
            crossed = true;
        }
    }
    if (found) {
        value = foundValue;
        return vqShownValue::Shown;
    }
    if (crossed) {
        value = crossing;
        return vqShownValue::Nearest;
    }
    // Beyond every shown number: the text whose number lies nearest, read as typed.
    int32_t nearest = -1;
    double nearestDistance = 0.0;
    for (int32_t k = 0; k <= kGrid; ++k) {
        const Reading& r = grid[static_cast<size_t>(k)];
        if (!sameForm(t, r))
            continue;
        const double distance = std::fabs(r.numbers[0] - t.numbers[0]);
        if (nearest < 0 || distance < nearestDistance) {
            nearest = k;
            nearestDistance = distance;
        }
    }
    if (nearest < 0)
        return vqShownValue::None;
    if (!pickOnGrid(grid[static_cast<size_t>(nearest)], value))
        value = gridValue(nearest);
    return vqShownValue::Nearest;
}

bool vqShownUpToEnd(vqShowValueText show, const void* context, const char* typed, float from, float end)
{
    Reading t;
    read(typed, t);
    if (t.empty || !show)
        return false;
    const Display display{show, context};
    if (!display.names(t, end))
        return false;
    const bool up = end > from;
    for (int32_t k = 1; k < kGrid; ++k) {
        const float v = gridValue(up ? k : kGrid - k);
        if ((up && v <= from) || (!up && v >= from))
            continue;
        if (!display.names(t, v))
            return false;
    }
    return true;
}
