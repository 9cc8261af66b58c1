#pragma once
// Lets painting code ask a widget for the display text of a value without knowing its class.

#include <QString>

class ValueStringRequester {
public:
    virtual ~ValueStringRequester() = default;
    // The format with the widget's placeholders ("%v", "%u", ...) filled for value.
    virtual QString getValueText(const QString& format, double value) = 0;
};
