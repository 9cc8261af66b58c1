/*
 * Turns render mark-up into calls on an object and supplies the escaping that lets values carry
 * the separator. parse picks a mode from the header, cuts the text at each ';' and passes the
 * items to one of three virtual hooks. The hooks here do nothing and return false, so a subclass
 * overrides the ones it supports; parse ignores their results.
 */
#include "vqHXPI/vqQtGUI/render/StringifyData.h"

#include <QTextStream>

StringifyData::~StringifyData() = default;

bool StringifyData::setValue(const QString&, const QString&, QTextStream&) { return false; }
bool StringifyData::setInfo(const QString&, const QString&, QTextStream&) { return false; }
bool StringifyData::command(const QString&) { return false; }

QString StringifyData::escape(const QString& value)
{
    QString out = value;
    // '|' has to be doubled first; the other way round, the '|' of each new "|c" would be doubled
    // as well. "a;b|" becomes "a;b||" and then "a|cb||".
    out.replace(QLatin1String("|"), QLatin1String("||"));
    out.replace(QLatin1String(";"), QLatin1String("|c"));
    return out;
}

QString StringifyData::unescape(const QString& value)
{
    QString out;
    out.reserve(value.size());
    // One pass from left to right, taking pairs as they come: "||c" gives "|c", because the second
    // '|' is already used up when 'c' is reached.
    for (int i = 0; i < value.size(); ++i) {
        const QChar ch = value.at(i);
        if (ch == QLatin1Char('|') && i + 1 < value.size()) {
            const QChar next = value.at(i + 1);
            if (next == QLatin1Char('c')) {
                out += QLatin1Char(';');
                ++i;
                continue;
            }
            if (next == QLatin1Char('|')) {
                out += QLatin1Char('|');
                ++i;
                continue;
            }
        }
        out += ch;
    }
    return out;
}

int StringifyData::parse(const QString& text, bool withHeader)
{
    enum class Mode { Object, Info, Command };
    Mode mode = Mode::Object;
    int start = 0;
    if (withHeader) {
        static const QString info = QStringLiteral("#INFO:");
        static const QString commandHeader = QStringLiteral("#COMMAND:");
        // Built on each call, unlike the two static headers, because className() depends on the
        // object.
        const QString object = QStringLiteral("#OBJECT#") + QLatin1String(className()) + QLatin1Char(':');
        if (text.startsWith(info)) {
            mode = Mode::Info;
            start = info.size();
        } else if (text.startsWith(commandHeader)) {
            mode = Mode::Command;
            start = commandHeader.size();
        } else if (text.startsWith(object)) {
            start = object.size();
        } else {
            return -1;
        }
    }

    int pos = start;
    for (;;) {
        const int end = text.indexOf(QLatin1Char(';'), pos);
        if (end < 0)
            break;
        // Cutting at ';' before unescaping works because an escaped value holds no bare ';'. pos
        // moves on before the item is checked, so a malformed item is skipped without stopping the
        // parse.
        const QString item = text.mid(pos, end - pos);
        pos = end + 1;
        if (mode == Mode::Command) {
            command(item);
            continue;
        }
        const int open = item.indexOf(QLatin1Char('['));
        if (open < 0)
            continue;
        const int close = item.indexOf(QLatin1Char(']'), open + 1);
        if (close < 0)
            continue;
        int eq = close + 1;
        while (eq < item.size() && item.at(eq).isSpace())
            ++eq;
        if (eq >= item.size() || item.at(eq) != QLatin1Char('='))
            continue;
        const QString key = item.left(open).trimmed();
        const QString type = item.mid(open + 1, close - open - 1).trimmed();
        QString value = unescape(item.mid(eq + 1));
        // The stream reads from value itself, so value has to outlive the hook call.
        QTextStream stream(&value, QIODevice::ReadOnly);
        if (mode == Mode::Info)
            setInfo(key, type, stream);
        else
            setValue(key, type, stream);
    }
    return pos;
}
